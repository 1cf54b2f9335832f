#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "config/texts.h"
#include "engine/engine.h"
#include "engine/watchdog.h"
#include "engine_test_folders.h"
#include "http/loopback.h"

namespace {

using namespace std::chrono_literals;
using vorel::engine::Engine;
using vorel::test::EngineFolders;
using vorel::test::eventually;

// Stands in for the event loop: takes the first Engine handed over and then reports itself
// gone, which ends the watchdog. Its state outlives a test that failed with the watchdog
// still running.
class Receiver {
 public:
  vorel::engine::EngineSender sender() {
    return [state = state_](Engine engine) {
      std::lock_guard lock(state->mutex);
      state->received.push_back(std::move(engine));
      return false;
    };
  }
  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->received.size();
  }
  Engine& first() { return state_->received.front(); }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Engine> received;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The watchdog over one engine that the test started, checking every 100 ms.
class Watchdog : public ::testing::Test {
 protected:
  void start_engine(const std::string& mode) {
    folders_ = std::make_unique<EngineFolders>(mode);
    auto engine = vorel::engine::ensure_engine(folders_->data, folders_->resources);
    ASSERT_TRUE(engine) << engine.error();
    engine_ = std::make_unique<Engine>(std::move(*engine));
  }
  void start_watchdog() {
    thread_ = std::thread(vorel::engine::run_watchdog,
                          vorel::engine::WatchdogSetup{folders_->data, folders_->resources,
                                                       engine_->port(), 100ms},
                          receiver_.sender());
  }
  void kill_engine() { ::kill(static_cast<pid_t>(engine_->process()->child.pid()), SIGKILL); }
  // The watchdog ends once it handed an Engine over.
  bool replaced() {
    if (!eventually([&] { return receiver_.count() == 1; }, 60s)) return false;
    thread_.join();
    return true;
  }
  void TearDown() override {
    vorel::engine::set_engine_swap_in_progress(false);
    if (thread_.joinable()) thread_.detach();
  }

  std::unique_ptr<EngineFolders> folders_;
  std::unique_ptr<Engine> engine_;
  Receiver receiver_;
  std::thread thread_;
};

TEST_F(Watchdog, OneFailedCheckIsToleratedAndAKilledEngineIsReplacedInPlace) {
  // Its second health answer is a failure.
  start_engine("flaky_health");
  start_watchdog();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(receiver_.count(), 0u);
  EXPECT_EQ(folders_->starts().size(), 1u);

  kill_engine();
  ASSERT_TRUE(replaced());
  Engine& fresh = receiver_.first();
  // The old port is free again: the new engine takes it, with the same token.
  EXPECT_EQ(fresh.port(), engine_->port());
  EXPECT_EQ(fresh.token(), engine_->token());
  EXPECT_NE(fresh.process(), nullptr);
  EXPECT_TRUE(vorel::http::engine_healthy(fresh.port()));
  EXPECT_EQ(folders_->starts().size(), 2u);
}

TEST_F(Watchdog, NothingHappensWhileTheEngineIsBeingSwapped) {
  start_engine("good");
  vorel::engine::set_engine_swap_in_progress(true);
  start_watchdog();
  kill_engine();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(receiver_.count(), 0u);
  EXPECT_EQ(folders_->starts().size(), 1u);

  vorel::engine::set_engine_swap_in_progress(false);
  ASSERT_TRUE(replaced());
  EXPECT_EQ(folders_->starts().size(), 2u);
}

TEST_F(Watchdog, EngineOfAnEndedBridgeIsRestartedUnderTheShellsOwnership) {
  EngineFolders folders("good");
  vorel::platform::SpawnOptions options;
  options.program = vorel::test::test_program("ensure_engine_client");
  options.args = {folders.data.string(), folders.resources.string()};
  auto bridge = vorel::platform::Child::spawn(options);
  ASSERT_TRUE(bridge) << bridge.error();
  ASSERT_TRUE(eventually([&] { return vorel::config::read_settings(folders.data).has_value(); }));

  auto adopted = vorel::engine::ensure_engine(folders.data, folders.resources);
  ASSERT_TRUE(adopted) << adopted.error();
  ASSERT_EQ(adopted->process(), nullptr);
  Receiver receiver;
  std::thread watchdog(vorel::engine::run_watchdog,
                       vorel::engine::WatchdogSetup{folders.data, folders.resources, adopted->port(), 100ms},
                       receiver.sender());

  // The bridge ends, and its engine with it: this one ends with its input, whoever uses it.
  bridge->stdin_pipe.close();
  bridge->wait();
  ASSERT_TRUE(eventually([&] { return receiver.count() == 1; }, 60s));
  watchdog.join();
  EXPECT_NE(receiver.first().process(), nullptr);
  EXPECT_EQ(receiver.first().token(), adopted->token());
  EXPECT_EQ(folders.starts().size(), 2u);
}

// Sends this process's standard error to a file for as long as it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& file) {
    saved_ = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST_F(Watchdog, FailedRestartIsReportedAndTriedAgain) {
  start_engine("good");
  auto log = folders_->temp / "stderr.txt";
  std::string expected_line =
      "watchdog: cannot restart the engine: " +
      vorel::config::shell_text(vorel::config::TextId::EngineMissing,
                                {{"path", folders_->engine_paths().engine_exe.string()}}) +
      "\n";
  {
    StderrToFile capture(log);
    folders_->remove_engine();
    start_watchdog();
    kill_engine();
    // Two attempts, each reported with exactly the line.
    auto only_reports = [&](std::size_t at_least) {
      std::string text = vorel::test::read_text(log);
      std::size_t count = 0;
      for (; text.starts_with(expected_line); ++count) text.erase(0, expected_line.size());
      return text.empty() && count >= at_least;
    };
    ASSERT_TRUE(eventually([&] { return only_reports(2); })) << vorel::test::read_text(log);
    folders_->install_engine();
    ASSERT_TRUE(replaced());
  }
  EXPECT_TRUE(vorel::test::read_text(log).starts_with(expected_line + expected_line))
      << vorel::test::read_text(log);
  EXPECT_EQ(folders_->starts().size(), 2u);
}

}  // namespace
