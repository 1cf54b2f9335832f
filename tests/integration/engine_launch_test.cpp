#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "config/settings.h"
#include "config/texts.h"
#include "engine/engine.h"
#include "engine/environment.h"
#include "engine_test_folders.h"
#include "http/loopback.h"
#include "platform/tcp.h"

namespace {

using namespace std::chrono_literals;
using vorel::config::Settings;
using vorel::config::shell_text;
using vorel::config::TextId;
using vorel::engine::ensure_engine;
using vorel::engine::spawn_engine;
using vorel::test::EngineFolders;
using vorel::test::eventually;
using vorel::test::process_exists;
namespace fs = std::filesystem;

std::string program_path() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(EngineLaunch, StartsOnceThenAdoptsAndOnlyTheStarterStops) {
  EngineFolders folders("good");
  // Variables of the shell's own environment give way to the engine's.
  setenv("PORT", "1", 1);
  setenv("VOREL_MCP_TOKEN", "not the token", 1);
  auto owned = ensure_engine(folders.data, folders.resources);
  unsetenv("PORT");
  unsetenv("VOREL_MCP_TOKEN");
  ASSERT_TRUE(owned) << owned.error();
  ASSERT_NE(owned->process(), nullptr);
  EXPECT_TRUE(vorel::config::is_valid_token(owned->token()));
  EXPECT_EQ(vorel::config::read_settings(folders.data), (Settings{owned->port(), owned->token()}));

  auto env = folders.engine_environment();
  EXPECT_EQ(env["VOREL_PROFILE"], "desktop");
  EXPECT_EQ(env["PORT"], std::to_string(owned->port()));
  EXPECT_EQ(env["VOREL_DATA"], folders.data.string());
  EXPECT_EQ(env["VOREL_MCP_TOKEN"], owned->token());
  EXPECT_EQ(env["VOREL_WEB_DIST"], (folders.resources / "web").string());
  EXPECT_EQ(env["VOREL_PATHKIT"], (folders.resources / "pathkit.wasm").string());
  EXPECT_EQ(env["VOREL_RESOURCES"], folders.resources.string());
  EXPECT_EQ(env["VOREL_APP_VERSION"], "0.1.5");
  EXPECT_EQ(env["VOREL_SHELL_EXE"], program_path());
  EXPECT_EQ(env["cwd"], folders.data.string());
  // Nothing but the three pipes: above all not the engine lock or a use of the engine,
  // which the engine would otherwise hold for its whole life.
  EXPECT_EQ(env["fds"], "");

  {
    auto adopted = ensure_engine(folders.data, folders.resources);
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(adopted->process(), nullptr);
    EXPECT_EQ(adopted->port(), owned->port());
    EXPECT_EQ(adopted->token(), owned->token());
  }
  EXPECT_TRUE(vorel::http::engine_healthy(owned->port()));
  EXPECT_EQ(folders.starts().size(), 1u);

  // Moving hands the process over without stopping it.
  long pid = owned->process()->child.pid();
  vorel::engine::Engine moved = std::move(*owned);
  EXPECT_EQ(owned->process(), nullptr);
  EXPECT_TRUE(vorel::http::engine_healthy(moved.port()));
  // Replacing an owning Engine stops the engine it held; dropping the adopted one does not.
  uint16_t port = moved.port();
  moved = vorel::engine::Engine(port, "someone else's");
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(vorel::http::engine_healthy(port));
}

TEST(EngineLaunch, ChoosesPortAndTokenFromTheSavedSettings) {
  std::string token = vorel::config::new_token();
  // A port that is bound but not listening: taken, and not an engine.
  int taken_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(taken_fd, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t taken = ntohs(address.sin_port);
  auto free_port = vorel::platform::probe_loopback_port(0);
  ASSERT_TRUE(free_port);
  ASSERT_GE(*free_port, 1024);

  struct Case {
    const char* name;
    uint16_t saved_port;
    bool port_reused;
  };
  const Case cases[] = {
      {"free port of 1024 or more", *free_port, true},
      {"system port, even when free", 80, false},
      {"port taken by something else", taken, false},
  };
  for (const auto& c : cases) {
    EngineFolders folders("good");
    ASSERT_TRUE(vorel::config::write_settings(folders.data, c.saved_port, token));
    auto engine = ensure_engine(folders.data, folders.resources);
    ASSERT_TRUE(engine) << c.name << ": " << engine.error();
    EXPECT_EQ(engine->port() == c.saved_port, c.port_reused) << c.name;
    EXPECT_EQ(engine->token(), token) << c.name;
    EXPECT_EQ(vorel::config::read_settings(folders.data), (Settings{engine->port(), token})) << c.name;
  }
  close(taken_fd);
}

std::string lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += (i == first ? "" : "\n") + ("line " + std::to_string(i));
  return text;
}

TEST(EngineLaunch, EngineThatEndsBeforeItIsReadyReportsStatusAndLastLines) {
  EngineFolders folders("exit3");
  auto engine = spawn_engine(folders.data, folders.resources, folders.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), shell_text(TextId::EngineStoppedStarting,
                                       {{"status", "exit code: 3"}, {"tail", lines(6, 25)}}));
  EXPECT_FALSE(fs::exists(folders.data / "settings.json"));
}

TEST(EngineLaunch, OutputThatEndsOrIsNotTextBeforeTheReadyLineFailsTheStart) {
  // Still running with its output closed and deaf to the end of its input: stopped, not
  // waited for without end.
  EngineFolders closed("closes_output");
  auto engine = spawn_engine(closed.data, closed.resources, closed.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), shell_text(TextId::EngineStoppedStarting, {{"status", "signal: 9"}, {"tail", ""}}));
  EXPECT_FALSE(process_exists(closed.starts().at(0)));

  // A line that is not text ends the reading: the ready line after it does not count.
  EngineFolders garbled("not_text");
  engine = spawn_engine(garbled.data, garbled.resources, garbled.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), shell_text(TextId::EngineStoppedStarting, {{"status", "exit code: 0"}, {"tail", ""}}));
}

TEST(EngineLaunch, NearMissReadyLinesLandInTheTailAndTheStartTimesOut) {
  EngineFolders folders("bad_ready");
  auto engine = spawn_engine(folders.data, folders.resources, folders.engine_paths(), std::nullopt, 2s);
  ASSERT_FALSE(engine);
  std::string prefix = shell_text(TextId::EngineStartTimeout, {{"seconds", "2"}, {"tail", ""}});
  EXPECT_TRUE(engine.error().starts_with(prefix)) << engine.error();
  std::string tail = engine.error().substr(prefix.size());
  std::string port = folders.engine_environment()["PORT"];
  for (const std::string& line : {"VOREL_READY  " + port, std::string("VOREL_READY 0"),
                                  "VOREL_READY " + port + " now", std::string("warming up on stderr")})
    EXPECT_NE(tail.find(line), std::string::npos) << line << " not in:\n" << tail;
  ASSERT_EQ(folders.starts().size(), 1u);
  EXPECT_FALSE(process_exists(folders.starts()[0]));
  EXPECT_FALSE(fs::exists(folders.data / "settings.json"));
}

TEST(EngineLaunch, EngineThatIgnoresTheEndOfItsInputIsKilledAfterTheGrace) {
  // Never ready: stopped after the time-out.
  EngineFolders silent("silent");
  auto started = std::chrono::steady_clock::now();
  auto engine = spawn_engine(silent.data, silent.resources, silent.engine_paths(), std::nullopt, 1s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), shell_text(TextId::EngineStartTimeout, {{"seconds", "1"}, {"tail", ""}}));
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 30s);
  EXPECT_FALSE(process_exists(silent.starts().at(0)));

  // Ready, then deaf to the end of its input: stop_engine kills it.
  EngineFolders deaf("good_ignore_eof");
  auto running = ensure_engine(deaf.data, deaf.resources);
  ASSERT_TRUE(running) << running.error();
  started = std::chrono::steady_clock::now();
  auto status = vorel::engine::stop_engine(*running->process());
  took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 9");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 30s);
  EXPECT_FALSE(process_exists(deaf.starts().at(0)));

  // An engine that honours the end of its input stops at once.
  EngineFolders polite("good");
  auto polite_engine = ensure_engine(polite.data, polite.resources);
  ASSERT_TRUE(polite_engine) << polite_engine.error();
  status = vorel::engine::stop_engine(*polite_engine->process());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code: 0");
}

TEST(EngineLaunch, FailuresBeforeAnyEngineRuns) {
  EngineFolders folders("good");
  fs::path exe = folders.engine_paths().engine_exe;
  fs::path missing_data = folders.temp / "never-made";

  // The executable is checked before anything else is touched or started.
  folders.remove_engine();
  auto missing = spawn_engine(missing_data, folders.resources, folders.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), shell_text(TextId::EngineMissing, {{"path", exe.string()}}));
  EXPECT_FALSE(fs::exists(missing_data));
  fs::create_directories(exe);
  missing = spawn_engine(missing_data, folders.resources, folders.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), shell_text(TextId::EngineMissing, {{"path", exe.string()}}));
  fs::remove(exe);

  folders.install_engine();
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  auto not_runnable = spawn_engine(folders.data, folders.resources, folders.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(not_runnable);
  EXPECT_EQ(not_runnable.error(), "Cannot start " + exe.string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(folders.starts().empty());
  folders.install_engine();
  fs::permissions(exe, fs::perms::owner_all);

  vorel::test::write_text(folders.temp / "a-file", "");
  fs::path impossible = folders.temp / "a-file" / "data";
  auto no_folder = spawn_engine(impossible, folders.resources, folders.engine_paths(), std::nullopt, 30s);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), shell_text(TextId::CannotCreate, {{"path", impossible.string()},
                                                                 {"error", "Not a directory (os error 20)"}}));
  auto ensured = ensure_engine(impossible, folders.resources);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "Cannot create " + impossible.string() + ": Not a directory (os error 20)");

  fs::create_directories(folders.data / "engine.lock");
  ensured = ensure_engine(folders.data, folders.resources);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "Cannot open the engine lock: Is a directory (os error 21)");
  auto restarted = vorel::engine::restart_engine(folders.data, folders.resources, folders.engine_paths());
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "Cannot open the engine lock: Is a directory (os error 21)");
  EXPECT_TRUE(folders.starts().empty());
}

TEST(EngineLaunch, UnwritableSettingsStopTheNewEngine) {
  EngineFolders folders("good");
  fs::create_directories(folders.data / "settings.json");
  auto engine = ensure_engine(folders.data, folders.resources);
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().starts_with("Cannot write settings.json: ")) << engine.error();
  ASSERT_EQ(folders.starts().size(), 1u);
  EXPECT_FALSE(process_exists(folders.starts()[0]));
}

TEST(EngineLaunch, RestartStartsANewEngineEvenWhenOneAnswers) {
  EngineFolders folders("good");
  auto first = ensure_engine(folders.data, folders.resources);
  ASSERT_TRUE(first) << first.error();
  auto second = vorel::engine::restart_engine(folders.data, folders.resources, folders.engine_paths());
  ASSERT_TRUE(second) << second.error();
  ASSERT_NE(second->process(), nullptr);
  // The old engine still holds its port: the token stays, the port moves.
  EXPECT_NE(second->port(), first->port());
  EXPECT_EQ(second->token(), first->token());
  EXPECT_EQ(vorel::config::read_settings(folders.data), (Settings{second->port(), second->token()}));
  EXPECT_EQ(folders.starts().size(), 2u);
}

TEST(EngineLaunch, EnvironmentListIsSetOnceAndReachesEveryEngine) {
  ASSERT_TRUE(vorel::engine::set_engine_environment({{"VOREL_RENDER_SHELL", "http://127.0.0.1:9"}}));
  EXPECT_FALSE(vorel::engine::set_engine_environment({{"VOREL_RENDER_SHELL", "changed"}}));
  EngineFolders folders("good");
  auto engine = ensure_engine(folders.data, folders.resources);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(folders.engine_environment()["VOREL_RENDER_SHELL"], "http://127.0.0.1:9");
}

TEST(EngineLaunch, BundledEngineKeepsTheContract) {
  vorel::test::TempDir data;
  const auto resources = vorel::test::resources_dir();
  // Started bare, without a use of the engine, as only its start is checked here.
  auto engine = spawn_engine(data.path(), resources, vorel::engine::engine_paths(resources), std::nullopt, 30s);
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_NE(engine->process(), nullptr);
  EXPECT_TRUE(vorel::http::engine_healthy(engine->port()));
  EXPECT_EQ(vorel::config::read_settings(data.path()), (Settings{engine->port(), engine->token()}));
  {
    auto adopted = ensure_engine(data.path(), resources);
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(adopted->process(), nullptr);
  }
  // Used by nobody, it ends by itself when its input ends, well before it would be killed.
  auto status = vorel::engine::stop_engine(*engine->process());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signaled) << status->text();
  EXPECT_FALSE(vorel::http::engine_healthy(engine->port()));
}

// Reads one line from a child's standard output.
std::string first_line(vorel::platform::PipeEnd& pipe) {
  std::string text;
  std::byte byte{};
  while (true) {
    auto got = pipe.read_some(std::span(&byte, 1));
    if (!got || *got == 0 || static_cast<char>(byte) == '\n') return text;
    text += static_cast<char>(byte);
  }
}

TEST(EngineLaunch, ProcessesStartingTogetherShareOneEngine) {
  // The engine takes a while to get ready, so the others surely meet the lock.
  EngineFolders folders("good 500");
  std::vector<vorel::platform::Child> clients;
  for (int i = 0; i < 4; ++i) {
    vorel::platform::SpawnOptions options;
    options.program = vorel::test::test_program("ensure_engine_client");
    options.args = {folders.data.string(), folders.resources.string()};
    auto client = vorel::platform::Child::spawn(options);
    ASSERT_TRUE(client) << client.error();
    clients.push_back(std::move(*client));
  }
  std::vector<std::string> answers;
  for (auto& client : clients) answers.push_back(first_line(client.stdout_pipe));
  auto settings = vorel::config::read_settings(folders.data);
  ASSERT_TRUE(settings);
  int owners = 0;
  for (const auto& answer : answers) {
    owners += answer.starts_with("owned ");
    EXPECT_TRUE(answer == "owned " + std::to_string(settings->port) ||
                answer == "adopted " + std::to_string(settings->port))
        << answer;
  }
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(folders.starts().size(), 1u);

  for (auto& client : clients) client.stdin_pipe.close();
  for (auto& client : clients) EXPECT_EQ(client.wait()->text(), "exit code: 0");
  // The owner let go of its engine on the way out (left to the others if they were still
  // there), and this one ends with its input.
  EXPECT_TRUE(eventually([&] { return vorel::test::has_exited(folders.starts().at(0)); }));
}

// Dropping an Engine that this process started, while the engine ignores the end of its
// input: whether it is left running is the starter's decision alone.
TEST(EngineLaunch, AStarterLeavesItsEngineOnlyToOthersWhoCanStillUseIt) {
  using vorel::engine::Engine;
  using Users = std::vector<Engine>;
  struct Case {
    const char* name;
    // Makes the situation: the other users, which live until the engine was dropped.
    std::function<Users(EngineFolders&, Engine&)> arrange;
    bool left_running;
  };
  auto adopt = [](EngineFolders& folders) {
    Users users;
    auto adopted = ensure_engine(folders.data, folders.resources);
    EXPECT_TRUE(adopted && !adopted->process());
    if (adopted) users.push_back(std::move(*adopted));
    return users;
  };
  const Case cases[] = {
      {"nobody else uses it", [](EngineFolders&, Engine&) { return Users{}; }, false},
      {"another user", [&](EngineFolders& folders, Engine&) { return adopt(folders); }, true},
      // The watchdog's case: the others went to the engine that replaced this one.
      {"another user, but it was replaced",
       [&](EngineFolders& folders, Engine&) {
         auto users = adopt(folders);
         auto fresh = vorel::engine::restart_engine(folders.data, folders.resources, folders.engine_paths());
         EXPECT_TRUE(fresh) << fresh.error();
         if (fresh) users.push_back(std::move(*fresh));
         return users;
       },
       false},
      {"another user, but it hangs",
       [&](EngineFolders& folders, Engine&) {
         auto users = adopt(folders);
         vorel::test::write_text(folders.data / "fake_engine.hang", "");
         return users;
       },
       false},
  };
  for (const auto& c : cases) {
    EngineFolders folders("good_ignore_eof");
    auto owned = ensure_engine(folders.data, folders.resources);
    ASSERT_TRUE(owned) << c.name << ": " << owned.error();
    const long pid = owned->process()->child.pid();
    const uint16_t port = owned->port();
    Users others = c.arrange(folders, *owned);
    { Engine dropped = std::move(*owned); }
    EXPECT_EQ(process_exists(pid), c.left_running) << c.name;
    if (c.left_running) {
      EXPECT_TRUE(vorel::http::engine_healthy(port)) << c.name;
      ::kill(static_cast<pid_t>(pid), SIGKILL);  // still unreaped: a thread of ours waits for it
    }
    for (auto& other : others)
      if (other.process()) other.process()->child.kill();
  }
}

TEST(EngineLaunch, TheBundledEngineOutlivesItsStarterWhileOthersUseIt) {
  using vorel::test::has_exited;
  vorel::test::TempDir data;
  const auto resources = vorel::test::resources_dir();
  auto get = [&] {
    auto engine = ensure_engine(data.path(), resources);
    EXPECT_TRUE(engine) << engine.error();
    return engine ? std::optional(std::move(*engine)) : std::nullopt;
  };
  auto owned = get();
  ASSERT_TRUE(owned && owned->process());
  const long pid = owned->process()->child.pid();
  const uint16_t port = owned->port();
  auto adopted = get();
  ASSERT_TRUE(adopted);

  owned.reset();
  EXPECT_FALSE(has_exited(pid));
  EXPECT_TRUE(vorel::http::engine_healthy(port));
  // The last user lets go: the engine ends by itself, and a newcomer starts a fresh one.
  adopted.reset();
  EXPECT_TRUE(eventually([&] { return has_exited(pid); }, 10s));
  auto newcomer = get();
  ASSERT_TRUE(newcomer && newcomer->process());
  EXPECT_NE(newcomer->process()->child.pid(), pid);

  // An engine that settings.json no longer names ends although the data folder is still in
  // use: its users have moved to the one that replaced it.
  const long replaced = newcomer->process()->child.pid();
  auto user = vorel::engine::EngineUse::take(data.path());
  ASSERT_TRUE(user) << user.error();
  newcomer.reset();
  EXPECT_FALSE(has_exited(replaced));
  auto fresh = vorel::engine::restart_engine(data.path(), resources, vorel::engine::engine_paths(resources));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(eventually([&] { return has_exited(replaced); }, 10s));
  EXPECT_TRUE(vorel::http::engine_healthy(fresh->port()));
}

}  // namespace
