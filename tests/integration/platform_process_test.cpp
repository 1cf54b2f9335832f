#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

using vorel::platform::Child;
using vorel::platform::SpawnOptions;

SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

std::string read_all(vorel::platform::PipeEnd& pipe) {
  std::string text;
  std::byte buffer[4096];
  for (;;) {
    auto got = pipe.read_some(buffer);
    if (!got || *got == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

TEST(ChildProcess, ReportsHowItEnded) {
  auto exited = Child::spawn(shell("exit 7"));
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->wait()->text(), "exit code: 7");
  // The status stays known; the reaped process is never signalled again.
  EXPECT_EQ(exited->try_wait()->text(), "exit code: 7");
  exited->kill();

  auto killed = Child::spawn(shell("sleep 60"));
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_FALSE(killed->try_wait());
  killed->kill();
  EXPECT_EQ(killed->wait()->text(), "signal: 9");

  auto missing = Child::spawn(SpawnOptions{.program = "/no/such/program", .args = {}, .env = {}, .cwd = {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, GetsItsEnvironmentFolderAndStreams) {
  vorel::test::TempDir dir;
  setenv("VOREL_TEST_INHERITED", "from the parent", 1);
  setenv("VOREL_TEST_REPLACED", "old", 1);
  auto options = shell("echo \"$VOREL_TEST_INHERITED|$VOREL_TEST_REPLACED|$(pwd)\"; read line; echo \"$line\" >&2");
  options.env = {{"VOREL_TEST_REPLACED", "first"}, {"VOREL_TEST_REPLACED", "second"}};
  options.cwd = dir.path();
  auto child = Child::spawn(options);
  unsetenv("VOREL_TEST_INHERITED");
  unsetenv("VOREL_TEST_REPLACED");
  ASSERT_TRUE(child) << child.error();
  std::string input = "through standard input\n";
  ASSERT_TRUE(child->stdin_pipe.write_all(std::as_bytes(std::span(input.data(), input.size()))));
  child->stdin_pipe.close();
  EXPECT_EQ(read_all(child->stdout_pipe), "from the parent|second|" + dir.path().string() + "\n");
  EXPECT_EQ(read_all(child->stderr_pipe), input);
  EXPECT_EQ(child->wait()->text(), "exit code: 0");
}

TEST(ChildProcess, RelativeProgramIsFoundFromThisProcessesFolder) {
  vorel::test::TempDir dir;
  auto here = std::filesystem::current_path();
  std::filesystem::current_path("/bin");
  SpawnOptions options;
  options.program = "sh";  // /bin/sh, though the child starts elsewhere
  options.args = {"-c", "exit 4"};
  options.cwd = dir.path();
  auto child = Child::spawn(options);
  std::filesystem::current_path(here);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait()->text(), "exit code: 4");
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsWithoutSigpipe) {
  auto child = Child::spawn(shell("exit 0"));
  ASSERT_TRUE(child) << child.error();
  child->wait();
  std::string data(1024, 'x');
  auto written = child->stdin_pipe.write_all(std::as_bytes(std::span(data.data(), data.size())));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
  // Still here: SIGPIPE's default action would have ended this test program.
}

TEST(FileLock, OneExclusiveHolderOrManySharedOnesUntilTheirLocksAreDropped) {
  vorel::test::TempDir dir;
  auto file = dir / "engine.lock";
  vorel::test::write_text(file, "keep");
  auto first = vorel::platform::FileLock::open(file);
  auto second = vorel::platform::FileLock::open(file);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->lock());
  EXPECT_EQ(second->try_lock(), false);
  *first = vorel::platform::FileLock();
  EXPECT_EQ(second->try_lock(), true);
  EXPECT_EQ(vorel::test::read_text(file), "keep");  // never truncated

  // Shared holders go together and keep an exclusive one out until the last lets go.
  second->unlock();
  auto reader = vorel::platform::FileLock::open(file);
  auto other_reader = vorel::platform::FileLock::open(file);
  ASSERT_TRUE(reader && other_reader);
  ASSERT_TRUE(reader->lock_shared());
  ASSERT_TRUE(other_reader->lock_shared());
  EXPECT_EQ(second->try_lock(), false);
  reader->unlock();
  EXPECT_EQ(second->try_lock(), false);
  *other_reader = vorel::platform::FileLock();
  EXPECT_EQ(second->try_lock(), true);

  auto in_missing_folder = vorel::platform::FileLock::open(dir / "nope" / "engine.lock");
  ASSERT_FALSE(in_missing_folder);
  EXPECT_EQ(in_missing_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
