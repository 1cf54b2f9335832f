// Crash reports: their text and names, keeping the newest twenty, and the handler itself in
// a child process that really crashes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crash_report.h"
#include "platform/signals.h"
#include "test_support.h"

namespace vorel::platform {
namespace {

namespace fs = std::filesystem;

TEST(CrashReport, TimesAreUtcCalendarTimes) {
  // Times before 1970 are clamped to the epoch, which the -5 case pins down.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},       // a leap day of a century's leap year
      {1798867271, "2027-01-02T05:21:11Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(utc_time_text(seconds), text) << seconds;
  EXPECT_EQ(utc_time_stamp(1798867271), "20270102T052111Z");
  // The name is program, stamp and process id joined by dashes. The listing tests below read
  // program, pid and stamp back from files with such names.
  EXPECT_EQ(crash_report_name("vorel-engine", 1798867271, 4242), "vorel-engine-20270102T052111Z-4242.txt");
}

TEST(CrashReport, TextHasOneValuePerLine) {
  // The line breaks inside the version and the note must each come out as a space, or the text
  // would gain a line that looks like a field.
  CrashReport report{"vorel-engine", "1.2.3\nsignal: SIGKILL", SIGSEGV, 1798867271, 77, {"#0 0x1 a+0x1"}, {"last\rline", "x"}};
  EXPECT_EQ(crash_report_text(report),
            "program: vorel-engine\n"
            "version: 1.2.3 signal: SIGKILL\n"  // a value cannot forge a line of its own
            "signal: SIGSEGV (11)\n"
            "time: 2027-01-02T05:21:11Z\n"
            "pid: 77\n"
            "frames:\n  #0 0x1 a+0x1\n"
            "output:\n  last line\n  x\n");
  // Without frames or notes, their headings disappear too, so the text ends at the pid line.
  report.frames.clear();
  report.notes.clear();
  // A signal without a name of its own is written as SIG and its number.
  report.signal = 64;
  // The explicit length 3 keeps the NUL in the string. The invalid byte 0xff becomes U+FFFD (EF BF
  // BD in UTF-8) and the NUL becomes a space.
  report.version = std::string("v\xff\0", 3);
  EXPECT_EQ(crash_report_text(report), "program: vorel-engine\nversion: v\xEF\xBF\xBD \nsignal: SIG64 (64)\n"
                                       "time: 2027-01-02T05:21:11Z\npid: 77\n");
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_TRUE(is_crash_signal(signal)) << signal;
  for (int signal : {SIGKILL, SIGTERM, SIGINT, 0}) EXPECT_FALSE(is_crash_signal(signal)) << signal;
}

TEST(CrashReport, ListsOnlyReportsOldestFirstAndKeepsTheNewestTwenty) {
  test::TempDir dir;
  const fs::path folder = dir / "crashes";
  // The folder does not exist yet: listing it gives nothing rather than an error, and the first
  // write creates it.
  EXPECT_TRUE(list_crash_reports(folder).empty());
  for (int i = 0; i < 25; ++i) {
    // Programs alternate; times go down with i, so the oldest were written last.
    CrashReport report{i % 2 ? "vorel" : "vorel-engine", "1", SIGSEGV, 2000000000 - i * 60, 100 + i, {}, {}};
    ASSERT_TRUE(write_crash_report(folder, report));
  }
  // Same name twice: refused, nothing replaced.
  EXPECT_FALSE(write_crash_report(folder, {"vorel", "1", SIGSEGV, 2000000000 - 60, 101, {}, {}}));
  // Not reports: left alone and not counted.
  for (const char* other : {"seen", "vorel-20270101T052111Z-.txt", "vorel-2027010xT052111Z-1.txt",
                            "-20270101T052111Z-1.txt", "vorel20270101T052111Z-1.txt", "notes.txt",
                            "vorel-20270101T052111Z-1.txt.tmp"})
    test::write_text(folder / other, "x");
  // The name is a valid report name, so only the check for a regular file can keep this one out of
  // the count.
  fs::create_directories(folder / "vorel-20270101T052111Z-5.txt");  // a folder
  auto reports = list_crash_reports(folder);
  ASSERT_EQ(reports.size(), 25u);
  // The order comes from the time in the name, not from when the file was written: i = 24 has the
  // earliest time and pid 124, and i = 0 the latest and pid 100.
  EXPECT_EQ(reports.front().pid, 124);
  EXPECT_EQ(reports.front().program, "vorel-engine");
  EXPECT_EQ(reports.back().pid, 100);
  EXPECT_EQ(reports[1].program, "vorel");

  // 25 reports less the 20 kept leaves 5 to remove, pids 124 down to 120, so 119 becomes the
  // oldest.
  EXPECT_EQ(prune_crash_reports(folder), 5u);
  reports = list_crash_reports(folder);
  ASSERT_EQ(reports.size(), kCrashReportsKept);
  EXPECT_EQ(reports.front().pid, 119);  // the five oldest went
  EXPECT_EQ(reports.back().pid, 100);
  EXPECT_TRUE(fs::exists(folder / "seen"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  // Pruning again at exactly twenty removes nothing.
  EXPECT_EQ(prune_crash_reports(folder), 0u);
}

// How a child that ran `body` ended: its report folder's listing after it died.
struct Crashed {
  // The raw status from waitpid, to be read with the WIF macros.
  int wait_status = 0;
  std::vector<CrashReportFile> reports;
  // The newest report's contents, empty when the child left none.
  std::string text;
};

// Forks, installs the crash handler in the child alone and runs `body` there. Exit status 90 means
// the handler could not be installed and 91 that `body` returned without crashing; both fail the
// tests' checks on how the child ended. The parent lists the folder after waitpid, when the child
// can write no more.
template <typename Body>
Crashed crash_in_child(const fs::path& folder, Body body) {
  Crashed out;
  const pid_t pid = fork();
  if (pid == 0) {
    if (!record_crashes(folder, "vorel-test", "4.5.6")) _exit(90);
    body();
    // _exit skips destructors and exit handlers: the child has a copy of the test's TempDir, whose
    // destructor would delete the folder that the parent is about to read.
    _exit(91);
  }
  waitpid(pid, &out.wait_status, 0);
  out.reports = list_crash_reports(folder);
  if (!out.reports.empty()) out.text = test::read_text(out.reports.back().path);
  return out;
}

TEST(CrashHandler, WritesTheReportThenDiesOfTheSignal) {
  test::TempDir dir;
  const std::pair<int, const char*> cases[] = {
      {SIGSEGV, "signal: SIGSEGV (11)\n"}, {SIGABRT, "signal: SIGABRT (6)\n"}, {SIGFPE, "signal: SIGFPE (8)\n"}};
  for (const auto& [signal, line] : cases) {
    // A folder for each signal lets every round expect exactly one report.
    const fs::path folder = dir / ("crashes-" + std::to_string(signal));
    auto crashed = crash_in_child(folder, [signal = signal] { raise(signal); });
    ASSERT_TRUE(WIFSIGNALED(crashed.wait_status)) << signal;
    // The handler must end the child by the same signal, so that whoever waits for it sees the
    // real cause and not an ordinary exit.
    EXPECT_EQ(WTERMSIG(crashed.wait_status), signal);
    ASSERT_EQ(crashed.reports.size(), 1u) << signal;
    EXPECT_EQ(crashed.reports[0].program, "vorel-test");
    EXPECT_TRUE(crashed.text.starts_with("program: vorel-test\nversion: 4.5.6\n")) << crashed.text;
    EXPECT_NE(crashed.text.find(line), std::string::npos) << crashed.text;
    // The pid in the text must match the one in the file's name.
    EXPECT_NE(crashed.text.find("pid: " + std::to_string(crashed.reports[0].pid) + "\n"), std::string::npos);
    // Frames name their module, offset and load base.
    EXPECT_NE(crashed.text.find("frames:\n  #0 0x"), std::string::npos) << crashed.text;
    // This is the test program's own file name, so renaming the program means changing this line.
    EXPECT_NE(crashed.text.find("unit_crash_report_test+0x"), std::string::npos) << crashed.text;
    EXPECT_NE(crashed.text.find(" (base 0x"), std::string::npos) << crashed.text;
  }
}

// A real fault, deep in a runaway recursion: the handler runs on its own stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurse(volatile int* depth) {
  // Each call takes at least 4 KiB, so a stack of 8 MiB is used up within about 2,000 calls. Being
  // volatile, the array cannot be optimised away.
  volatile char pad[4096];
  pad[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  // Reading pad after the call keeps this from being a tail call, which could be turned into a
  // loop that uses no more stack.
  return recurse(depth) + pad[0];
}
#pragma GCC diagnostic pop

TEST(CrashHandler, AStackOverflowStillLeavesAReport) {
  test::TempDir dir;
  auto crashed = crash_in_child(dir / "crashes", [] {
    volatile int depth = 0;
    (void)recurse(&depth);
  });
  ASSERT_TRUE(WIFSIGNALED(crashed.wait_status));
  EXPECT_EQ(WTERMSIG(crashed.wait_status), SIGSEGV);
  ASSERT_EQ(crashed.reports.size(), 1u);
  EXPECT_NE(crashed.text.find("signal: SIGSEGV (11)"), std::string::npos) << crashed.text;
}

// With the trial boot's exec armed, the report is written first and the exec still happens.
TEST(CrashHandler, TheTrialBootsExecRunsAfterTheReport) {
  test::TempDir dir;
  const fs::path marker = dir / "exec-ran";
  // Static storage keeps the flag alive for as long as the handler may look at it.
  static std::atomic<bool> armed{true};
  auto crashed = crash_in_child(dir / "crashes", [&] {
    exec_on_crash("/bin/sh", {"-c", "echo ran > '" + marker.string() + "'; exit 3"}, armed);
    raise(SIGSEGV);
  });
  // exec replaces the program inside the same process, so the parent sees the shell's ordinary
  // exit with 3 in place of a death by signal.
  ASSERT_TRUE(WIFEXITED(crashed.wait_status));
  EXPECT_EQ(WEXITSTATUS(crashed.wait_status), 3);
  EXPECT_EQ(test::read_text(marker), "ran\n");
  ASSERT_EQ(crashed.reports.size(), 1u);
  EXPECT_NE(crashed.text.find("signal: SIGSEGV (11)"), std::string::npos);
}

TEST(CrashHandler, StartingPrunesToTwentyAndAFolderThatCannotBeMadeIsSaid) {
  test::TempDir dir;
  const fs::path folder = dir / "crashes";
  // Times 1000 to 1021 make 22 reports. Starting the handler removes the two oldest, so 1002 is
  // first afterwards; the child's own report carries the current time and sorts last.
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(write_crash_report(folder, {"vorel", "1", SIGSEGV, 1000 + i, 1, {}, {}}));
  auto crashed = crash_in_child(folder, [] { raise(SIGBUS); });
  // 20 kept at the start, then the new one.
  ASSERT_EQ(crashed.reports.size(), kCrashReportsKept + 1);
  EXPECT_EQ(crashed.reports.front().stamp, utc_time_stamp(1002));
  EXPECT_EQ(crashed.reports.back().program, "vorel-test");

  // A folder cannot be created beneath a regular file, whatever the user's permissions, so this
  // failure is dependable even for root.
  test::write_text(dir / "file", "x");
  auto refused = record_crashes(dir / "file" / "crashes", "vorel", "1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Cannot create"), std::string::npos) << refused.error();
}

TEST(PeekChildExit, SeesTheSignalAndLeavesTheChildToItsOwner) {
  const pid_t pid = fork();
  if (pid == 0) {
    // SIGKILL cannot be caught or ignored, so the child is sure to end by a signal.
    raise(SIGKILL);
    _exit(1);
  }
  // The 30 seconds are an upper limit for a slow machine.
  auto peeked = peek_child_exit(pid, std::chrono::seconds(30));
  ASSERT_TRUE(peeked);
  EXPECT_TRUE(peeked->signaled);
  // When signaled is true, code holds the signal's number, not an exit status.
  EXPECT_EQ(peeked->code, SIGKILL);
  int status = 0;
  // Peeking must leave the zombie in place; had it reaped the child, this waitpid would fail and
  // the owner would lose the status.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // still there to reap
  EXPECT_FALSE(peek_child_exit(pid, std::chrono::milliseconds(50)));  // reaped: nothing
  EXPECT_FALSE(peek_child_exit(1, std::chrono::milliseconds(50)));   // not ours
  EXPECT_FALSE(peek_child_exit(-1, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace vorel::platform
