#include "engine/engine.h"

#include <memory>
#include <thread>

#include "config/texts.h"
#include "engine/environment.h"
#include "engine/output_tail.h"
#include "engine/pumps.h"
#include "http/loopback.h"
#include "ota/store/active.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/tcp.h"

namespace vorel::engine {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopGrace = 3s;
constexpr auto kStopPoll = 25ms;
// Lets the error pump take in the last lines of an engine that ended while starting.
constexpr auto kTailSettle = 100ms;

struct PortAndToken {
  uint16_t port = 0;
  std::string token;
};

// A saved port of 1024 or more is reused with its token while it is free, so that bridges
// and page addresses keep working across restarts; system ports are never reused.
std::expected<PortAndToken, std::string> choose_port_and_token(
    const std::optional<config::Settings>& settings) {
  if (settings && settings->port >= 1024 && platform::probe_loopback_port(settings->port))
    return PortAndToken{settings->port, settings->token};
  auto port = platform::probe_loopback_port(0);
  if (!port) return std::unexpected(port.error());
  return PortAndToken{*port, settings ? settings->token : config::new_token()};
}

std::expected<platform::FileLock, std::string> take_engine_lock(
    const std::filesystem::path& data_dir) {
  auto lock = platform::FileLock::open(data_dir / "engine.lock");
  if (!lock) return std::unexpected("Cannot open the engine lock: " + lock.error());
  if (auto taken = lock->lock(); !taken)
    return std::unexpected("Cannot take the engine lock: " + taken.error());
  return std::move(*lock);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The engine ended its output before its ready line. It is stopped like any other engine:
// one that closed its output but ignores the end of its input must not hold the start
// (and with it the engine lock of every process) forever.
std::string stopped_while_starting(EngineProcess& process, const OutputTail& tail) {
  auto status = stop_engine(process);
  std::this_thread::sleep_for(kTailSettle);
  std::string status_text = status ? status->text() : "exit status unknown";
  return config::shell_text(config::TextId::EngineStoppedStarting,
                            {{"status", status_text}, {"tail", tail.joined()}});
}

std::string start_timed_out(EngineProcess& process, const OutputTail& tail,
                            std::chrono::seconds timeout) {
  stop_engine(process);
  return config::shell_text(config::TextId::EngineStartTimeout,
                            {{"seconds", std::to_string(timeout.count())}, {"tail", tail.joined()}});
}

}  // namespace

Engine::Engine(uint16_t port, std::string token, std::optional<EngineProcess> process)
    : port_(port), token_(std::move(token)), process_(std::move(process)) {}

Engine::Engine(Engine&& other) noexcept
    : port_(other.port_), token_(std::move(other.token_)), process_(std::move(other.process_)) {
  // Moving an optional leaves the source engaged; the moved-from Engine must own nothing.
  other.process_.reset();
}

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    stop();
    port_ = other.port_;
    token_ = std::move(other.token_);
    process_ = std::move(other.process_);
    other.process_.reset();
  }
  return *this;
}

Engine::~Engine() { stop(); }

void Engine::stop() {
  if (!process_) return;
  stop_engine(*process_);
  process_.reset();
}

std::optional<platform::ExitStatus> stop_engine(EngineProcess& process) {
  if (process.child.pid() < 0) return std::nullopt;
  process.child.stdin_pipe.close();
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  // An engine usually ends within a few milliseconds of its end of input: the first looks
  // come soon (1, 2, 4 ... ms), then every kStopPoll. A hot patch waits on this.
  auto pause = 1ms;
  for (;;) {
    if (auto status = process.child.try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kStopPoll);
  }
  process.child.kill();
  return process.child.wait();
}

std::expected<Engine, std::string> spawn_engine(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& resources_dir,
                                                const EnginePaths& paths,
                                                const std::optional<config::Settings>& settings,
                                                std::chrono::seconds timeout) {
  auto chosen = choose_port_and_token(settings);
  if (!chosen) return std::unexpected(chosen.error());
  if (!is_file(paths.engine_exe))
    return std::unexpected(
        config::shell_text(config::TextId::EngineMissing, {{"path", paths.engine_exe.string()}}));
  if (auto made = platform::create_dirs(data_dir); !made)
    return std::unexpected(config::shell_text(
        config::TextId::CannotCreate, {{"path", data_dir.string()}, {"error", made.error()}}));

  // The token goes only into the engine's environment: never on its command line.
  platform::SpawnOptions options{
      .program = paths.engine_exe,
      .args = {},
      .env = launch_environment(data_dir, resources_dir, paths, chosen->port, chosen->token),
      .cwd = data_dir,
  };
  auto child = platform::Child::spawn(options);
  if (!child)
    return std::unexpected("Cannot start " + paths.engine_exe.string() + ": " + child.error());

  auto tail = std::make_shared<OutputTail>();
  auto channel = std::make_shared<StartChannel>();
  start_output_pumps(std::move(child->stdout_pipe), std::move(child->stderr_pipe), tail,
                     StartSender(channel));
  EngineProcess process{std::move(*child)};

  auto outcome = channel->wait_until(std::chrono::steady_clock::now() + timeout);
  if (outcome.kind == StartChannel::Kind::Closed)
    return std::unexpected(stopped_while_starting(process, *tail));
  if (outcome.kind == StartChannel::Kind::TimedOut)
    return std::unexpected(start_timed_out(process, *tail, timeout));

  if (auto written = config::write_settings(data_dir, outcome.port, chosen->token); !written) {
    stop_engine(process);
    return std::unexpected(written.error());
  }
  return Engine(outcome.port, std::move(chosen->token), std::move(process));
}

std::expected<Engine, std::string> ensure_engine(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& resources_dir) {
  if (auto made = platform::create_dirs(data_dir); !made)
    return std::unexpected("Cannot create " + data_dir.string() + ": " + made.error());
  auto lock = take_engine_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());

  auto settings = config::read_settings(data_dir);
  if (settings && http::engine_healthy(settings->port))
    return Engine(settings->port, settings->token);
  const auto paths = engine_paths(resources_dir, ota::store::select_active(data_dir, {}));
  return spawn_engine(data_dir, resources_dir, paths, settings, kEnsureTimeout);
}

std::expected<Engine, std::string> restart_engine(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& resources_dir,
                                                  const EnginePaths& paths) {
  auto lock = take_engine_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());
  return spawn_engine(data_dir, resources_dir, paths, config::read_settings(data_dir),
                      kRestartTimeout);
}

}  // namespace vorel::engine
