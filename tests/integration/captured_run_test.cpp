// Short-lived programs run to their end with both output streams captured.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/captured_run.h"
#include "platform/os_error.h"

namespace vorel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a script through /bin/sh with no setup beyond the arguments. The 60 s default is there to
// end a stuck run, so a test about timing passes its own limit.
std::expected<CapturedRun, std::string> shell(const std::string& script,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return run_captured(options, timeout);
}

TEST(CapturedRun, CollectsBothStreamsAndTheExitStatus) {
  auto run = shell("echo out; echo err >&2; head -c 200000 /dev/zero; exit 3");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 3);
  EXPECT_FALSE(run->status.signaled);
  // "out\n" is 4 bytes and head adds 200000 zero bytes. That is more than a Linux pipe holds by
  // default, so the output has to be drained while the program still runs.
  EXPECT_EQ(run->out.size(), 4 + 200000u);
  EXPECT_TRUE(run->out.starts_with("out\n"));
  EXPECT_EQ(run->err, "err\n");
}

TEST(CapturedRun, StandardInputIsAtItsEndAlready) {
  // cat would wait on an open input until the timeout, and the run would be an error.
  auto run = shell("cat; echo done");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "done\n");
}

TEST(CapturedRun, AProgramThatHangsIsKilledAtTheTimeout) {
  const auto start = Clock::now();
  // exec turns the shell into sleep, so no child is left holding the pipes.
  auto run = shell("echo started; exec sleep 60", std::chrono::milliseconds(300));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "it did not finish within 0.3 s");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// A background child keeps the pipes open after the program itself has ended.
TEST(CapturedRun, ALingeringGrandchildDoesNotHoldTheCaller) {
  const auto start = Clock::now();
  auto run = shell("sleep 20 & echo parent done", std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0);
  EXPECT_EQ(run->out, "parent done\n");
  // The child sleeps 20 s, so waiting for its pipes to close would miss this bound.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(CapturedRun, AMissingProgramGivesTheSystemText) {
  SpawnOptions options;
  options.program = "/nonexistent/claude";
  auto run = run_captured(options, std::chrono::seconds(5));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), os_error_text(ENOENT));
}

}  // namespace
}  // namespace vorel::platform
