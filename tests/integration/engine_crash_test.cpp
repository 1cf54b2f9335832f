// A crashed engine leaves a report in its data folder's crashes/: written by the engine's own
// handler, or by the pumps of the process that started it when the engine left none.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/output_tail.h"
#include "engine/pumps.h"
#include "engine_process.h"
#include "platform/crash_report.h"
#include "platform/process.h"
#include "test_support.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Passed to the engine as VOREL_MCP_TOKEN through env(); no request in these tests sends it back.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Polls every 50 ms against the steady clock, so a change of the wall clock cannot shorten the
// wait. The last call after the deadline counts a condition that came true during the final sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Filters by pid because the folder may hold reports of other processes, such as the seeded ones
// below; an empty result means this process left none.
std::vector<platform::CrashReportFile> reports_of(const fs::path& folder, long pid) {
  std::vector<platform::CrashReportFile> found;
  for (auto& report : platform::list_crash_reports(folder))
    if (report.pid == pid) found.push_back(report);
  return found;
}

// Only web is made in SetUp. The data and crashes folders are left to the engine, the report
// writer or the test that needs them.
class EngineCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(web);
    test::write_text(web / "index.html", "<!doctype html><title>index</title>");
  }
  // PORT 0 lets the system pick a free port, and the version 9.8.7 is what the reports are later
  // checked for. Each call returns a new map.
  std::map<std::string, std::string> env() const {
    return {{"PORT", "0"}, {"VOREL_DATA", data.string()}, {"VOREL_MCP_TOKEN", kToken},
            {"VOREL_WEB_DIST", web.string()}, {"VOREL_APP_VERSION", "9.8.7"}};
  }

  // Declared first, since the three paths after it are built from it in declaration order.
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path web = dir / "web";
  fs::path crashes = data / "crashes";
};

TEST_F(EngineCrash, KilledWithSegvItWritesItsOwnReportAndStillDiesOfIt) {
  // Older reports than twenty: the engine's start removes the oldest.
  for (int i = 0; i < 23; ++i)
    ASSERT_TRUE(platform::write_crash_report(crashes, {"vorel", "1", SIGABRT, 1000 + i, 5, {}, {}}));
  // Started only after the 23 reports with pids 1000 to 1022 are in place, because the clearing
  // happens at the engine's start.
  test::EngineProcess engine(env());
  ASSERT_NE(engine.ready_port(), 0);
  EXPECT_EQ(platform::list_crash_reports(crashes).size(), platform::kCrashReportsKept);
  // Rules out a seeded report that happens to carry the engine's pid, so the one found after the
  // kill must come from the crash.
  EXPECT_TRUE(reports_of(crashes, engine.pid()).empty());

  ASSERT_EQ(kill(engine.pid(), SIGSEGV), 0);
  // 128 + 11 = 139 stands for death by SIGSEGV: the handler wrote its report and the signal still
  // ended the process, instead of a plain exit.
  EXPECT_EQ(engine.wait(), 128 + SIGSEGV);
  auto own = reports_of(crashes, engine.pid());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].program, "vorel-engine");
  const std::string text = test::read_text(own[0].path);
  EXPECT_TRUE(text.starts_with("program: vorel-engine\nversion: 9.8.7\nsignal: SIGSEGV (11)\ntime: 20")) << text;
  EXPECT_NE(text.find("\npid: " + std::to_string(engine.pid()) + "\nframes:\n  #0 0x"), std::string::npos) << text;
  EXPECT_NE(text.find(" (base 0x"), std::string::npos) << text;
}

// The engine's report wins: its starter, looking after it died, adds none of its own.
TEST_F(EngineCrash, TheStarterAddsNoReportWhenTheEngineWroteOne) {
  // Kept in a local because both iterators in the next line must come from the same map; two calls
  // of env() would give two.
  const auto vars = env();
  platform::SpawnOptions options{test::engine_exe(), {}, {vars.begin(), vars.end()}, data};
  fs::create_directories(data);
  auto child = platform::Child::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto tail = std::make_shared<engine::OutputTail>();
  auto channel = std::make_shared<engine::StartChannel>();
  // No CrashWatch is passed here, so the pumps write no report and the test can call
  // report_engine_crash itself.
  engine::start_output_pumps(std::move(child->stdout_pipe), std::move(child->stderr_pipe), tail,
                             engine::StartSender(channel));
  // Waits for Ready so that the signal hits an engine that has finished starting.
  ASSERT_EQ(channel->wait_until(std::chrono::steady_clock::now() + 30s).kind, engine::StartChannel::Kind::Ready);
  ASSERT_EQ(kill(static_cast<pid_t>(child->pid()), SIGSEGV), 0);
  const engine::CrashWatch watch{child->pid(), crashes, "9.8.7"};
  // Peeking waits for the end without reaping, which is why child->wait() further down still gets
  // the status.
  ASSERT_TRUE(platform::peek_child_exit(child->pid(), 30s));
  EXPECT_EQ(engine::report_engine_crash(watch, *tail), std::nullopt);
  EXPECT_EQ(reports_of(crashes, child->pid()).size(), 1u);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 11");
}

// A child that dies of a crash signal without a handler: the pumps write its report, with its
// last output, and leave the process to be reaped by its owner.
TEST_F(EngineCrash, ThePumpsWriteTheReportOfAnEngineThatLeftNone) {
  // $$ is the shell's own pid, so the signal hits the very process whose pid the watch and the
  // report carry.
  platform::SpawnOptions options{"/bin/sh", {"-c", "echo said on output; echo said on errors >&2; kill -SEGV $$"}, {}, {}};
  auto child = platform::Child::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto tail = std::make_shared<engine::OutputTail>();
  engine::start_output_pumps(std::move(child->stdout_pipe), std::move(child->stderr_pipe), tail,
                             engine::StartSender(std::make_shared<engine::StartChannel>()),
                             engine::CrashWatch{child->pid(), crashes, "7.7"});
  ASSERT_TRUE(wait_until([&] { return !reports_of(crashes, child->pid()).empty(); }))
      << "no report for " << child->pid();
  auto reports = reports_of(crashes, child->pid());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].program, "vorel-engine");
  const std::string text = test::read_text(reports[0].path);
  EXPECT_TRUE(text.starts_with("program: vorel-engine\nversion: 7.7\nsignal: SIGSEGV (11)\n")) << text;
  EXPECT_NE(text.find("output:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  said on output\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  said on errors\n"), std::string::npos) << text;
  // Still returns the real status, which shows that the pumps only looked at the dead child.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 11");
}

// Ends that are not crashes leave no report: a clean exit, a failure, a kill.
TEST_F(EngineCrash, EndsThatAreNotCrashesLeaveNoReport) {
  // The last two also die of a signal, so what decides is which signal it was and not merely that
  // there was one.
  for (const char* script : {"exit 0", "exit 3", "kill -KILL $$", "kill -TERM $$"}) {
    platform::SpawnOptions options{"/bin/sh", {"-c", script}, {}, {}};
    auto child = platform::Child::spawn(options);
    ASSERT_TRUE(child) << child.error();
    // The child must have ended, yet be unreaped, when report_engine_crash looks at it; the wait
    // at the end of the round then reaps it.
    ASSERT_TRUE(platform::peek_child_exit(child->pid(), 30s)) << script;
    engine::OutputTail tail;
    EXPECT_EQ(engine::report_engine_crash({child->pid(), crashes, "1"}, tail), std::nullopt) << script;
    EXPECT_TRUE(child->wait());
  }
  EXPECT_TRUE(platform::list_crash_reports(crashes).empty());
}

}  // namespace
}  // namespace vorel
