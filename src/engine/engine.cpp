#include "engine/engine.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "config/texts.h"
#include "config/version.h"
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

constexpr const char* kUsersFile = "engine.users";

std::expected<platform::FileLock, std::string> take_engine_lock(
    const std::filesystem::path& data_dir) {
  auto lock = platform::FileLock::open(data_dir / "engine.lock");
  if (!lock) return std::unexpected("Cannot open the engine lock: " + lock.error());
  if (auto taken = lock->lock(); !taken)
    return std::unexpected("Cannot take the engine lock: " + taken.error());
  return std::move(*lock);
}

// The next step of ensure_engine and restart_engine, after a use was taken: the Engine it
// gives holds that use.
std::expected<Engine, std::string> holding(std::expected<Engine, std::string> engine, EngineUse use) {
  if (engine) engine->keep_use(std::move(use));
  return engine;
}

// Waits until the child has ended or `limit` has passed. An engine usually ends within a few
// milliseconds of being told: the first looks come soon (1, 2, 4 ... ms), then every
// kStopPoll. A hot patch waits on this.
std::optional<platform::ExitStatus> wait_for_end(platform::Child& child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    if (auto status = child.try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kStopPoll);
  }
}

// Whether other users can be relying on this engine: settings.json, where they find it,
// still names it (a replaced engine has no users left), and it answers (a broken one is of
// no use to anyone and is stopped).
bool others_can_rely_on(const std::filesystem::path& data_dir, uint16_t port) {
  auto settings = config::read_settings(data_dir);
  return settings && settings->port == port && http::engine_healthy(port);
}

// Leaves the engine to its other users: it ends by itself after the last of them.
void hand_over(EngineProcess& process) {
  process.child.stdin_pipe.close();
  // Reaped when it ends, so that a long-lived starter gathers no zombies. Without a thread
  // the process is reaped by whoever inherits it once this one ends.
  try {
    std::thread([child = std::move(process.child)]() mutable { child.wait(); }).detach();
  } catch (const std::system_error&) {
  }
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

std::expected<EngineUse, std::string> EngineUse::take(const std::filesystem::path& data_dir) {
  auto lock = platform::FileLock::open(data_dir / kUsersFile);
  if (!lock) return std::unexpected("Cannot open the engine users lock: " + lock.error());
  if (auto taken = lock->lock_shared(); !taken)
    return std::unexpected("Cannot take the engine users lock: " + taken.error());
  return EngineUse(std::move(*lock));
}

Engine::Engine(uint16_t port, std::string token, std::optional<EngineProcess> process,
               std::optional<EngineUse> use)
    : port_(port), token_(std::move(token)), process_(std::move(process)), use_(std::move(use)) {}

Engine::Engine(Engine&& other) noexcept
    : port_(other.port_),
      token_(std::move(other.token_)),
      process_(std::move(other.process_)),
      use_(std::move(other.use_)) {
  // Moving an optional leaves the source engaged; the moved-from Engine must own nothing.
  other.process_.reset();
  other.use_.reset();
}

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    release();
    port_ = other.port_;
    token_ = std::move(other.token_);
    process_ = std::move(other.process_);
    use_ = std::move(other.use_);
    other.process_.reset();
    other.use_.reset();
  }
  return *this;
}

Engine::~Engine() { release(); }

void Engine::release() {
  // This holder's own use ends first: only other users may keep the engine.
  use_.reset();
  if (!process_) return;
  release_engine(*process_, port_);
  process_.reset();
}

std::optional<platform::ExitStatus> stop_engine(EngineProcess& process) {
  if (process.child.pid() < 0) return std::nullopt;
  process.child.stdin_pipe.close();
  if (auto status = wait_for_end(process.child, kStopGrace)) return status;
  process.child.kill();
  return process.child.wait();
}

std::optional<platform::ExitStatus> release_engine(EngineProcess& process, uint16_t port) {
  if (process.child.pid() < 0) return std::nullopt;
  if (auto status = process.child.try_wait()) return status;
  // Holding the users file exclusively means that nobody else uses the engine, and that
  // nobody can take a use (and adopt it) until we let go.
  auto users = platform::FileLock::open(process.data_dir / kUsersFile);
  if (!users) return stop_engine(process);
  auto alone = users->try_lock();
  if (!alone) return stop_engine(process);
  if (!*alone) {
    if (!others_can_rely_on(process.data_dir, port)) return stop_engine(process);
    hand_over(process);
    return std::nullopt;
  }
  // Let go before telling the engine, which needs that lock to end.
  users->unlock();
  process.child.stdin_pipe.close();
  if (auto status = wait_for_end(process.child, kStopGrace)) return status;
  // Still running. If a newcomer adopted it during the grace, it is theirs now; otherwise
  // it is killed while the lock keeps anyone from adopting it meanwhile.
  alone = users->try_lock();
  if (alone && !*alone && others_can_rely_on(process.data_dir, port)) {
    hand_over(process);
    return std::nullopt;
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
  // An engine that dies of a crash has a report in crashes/, by its own hand or by its pumps.
  start_output_pumps(std::move(child->stdout_pipe), std::move(child->stderr_pipe), tail,
                     StartSender(channel),
                     CrashWatch{child->pid(), data_dir / "crashes", std::string(config::kShellVersion)});
  EngineProcess process{std::move(*child), data_dir};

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
  auto use = EngineUse::take(data_dir);
  if (!use) return std::unexpected(use.error());
  auto lock = take_engine_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());

  auto settings = config::read_settings(data_dir);
  if (settings && http::engine_healthy(settings->port))
    return Engine(settings->port, settings->token, std::nullopt, std::move(*use));
  const auto paths = engine_paths(resources_dir, ota::store::select_active(data_dir, {}));
  return holding(spawn_engine(data_dir, resources_dir, paths, settings, kEnsureTimeout), std::move(*use));
}

std::expected<Engine, std::string> restart_engine(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& resources_dir,
                                                  const EnginePaths& paths) {
  auto use = EngineUse::take(data_dir);
  if (!use) return std::unexpected(use.error());
  auto lock = take_engine_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());
  return holding(spawn_engine(data_dir, resources_dir, paths, config::read_settings(data_dir), kRestartTimeout),
                 std::move(*use));
}

}  // namespace vorel::engine
