#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/end_of_input.h"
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

// Standard input of this test program comes from a pipe for one scope, as a starter's would.
class StdinFromPipe {
 public:
  StdinFromPipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = ends[1];
  }
  ~StdinFromPipe() {
    close_writer();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinFromPipe(const StdinFromPipe&) = delete;
  StdinFromPipe& operator=(const StdinFromPipe&) = delete;
  int writer() const { return writer_; }
  void close_writer() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST(EndOfInput, ComesWhenTheWriterClosesItsEndAndNotBefore) {
  using namespace std::chrono_literals;
  StdinFromPipe input;
  // On a thread of its own that this test never waits for without a limit: a wait that never
  // ends fails the test instead of hanging it.
  auto ended = std::make_shared<std::promise<void>>();
  auto seen = ended->get_future();
  std::thread([ended] {
    vorel::platform::wait_for_end_of_input();
    ended->set_value();
  }).detach();

  // Bytes are not the end, however many: more than a pipe holds is read and dropped, so
  // the writer is never held up. Written without blocking, so that input nobody reads
  // fails the test rather than hanging it.
  ASSERT_EQ(::fcntl(input.writer(), F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  for (auto give_up = std::chrono::steady_clock::now() + 10s; sent < (1u << 20) && std::chrono::steady_clock::now() < give_up;) {
    const ssize_t n = ::write(input.writer(), chunk.data(), chunk.size());
    if (n > 0) sent += static_cast<std::size_t>(n);
    else std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(sent, 1u << 20) << "the input was not read";
  EXPECT_EQ(seen.wait_for(300ms), std::future_status::timeout) << "ended while the writer was still there";

  input.close_writer();
  EXPECT_EQ(seen.wait_for(10s), std::future_status::ready) << "no end after the writer closed its end";
}

}  // namespace
