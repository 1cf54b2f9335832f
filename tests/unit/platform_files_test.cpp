// Whole-file reads of files that others can put in place, replacing files with chosen
// permissions, and appending to them.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "test_support.h"

namespace vorel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorel::test::TempDir;
using vorel::test::write_text;

// Runs a read of `fifo` that must not wait for a writer. Should it wait anyway, a writer
// opens the FIFO so that the test fails instead of hanging.
std::expected<std::string, std::string> read_without_waiting(
    const fs::path& fifo, std::function<std::expected<std::string, std::string>()> read) {
  // The async policy forces a thread of its own; a deferred task would run only at get(), and
  // wait_for would never report it ready. The future's destructor also waits for that thread, so a
  // read stuck in open would hang the test without the rescue below.
  auto result = std::async(std::launch::async, std::move(read));
  if (result.wait_for(5s) != std::future_status::ready) {
    // Opening the writing end lets a blocked open go on, and closing it at once gives the reader
    // end of file.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::close(writer);
    ADD_FAILURE() << "the read waited for a writer of " << fifo;
  }
  return result.get();
}

TEST(ReadRegularFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
  TempDir dir;
  write_text(dir / "ten", "0123456789");
  write_text(dir / "empty", "");
  fs::create_symlink(dir / "ten", dir / "link");
  fs::create_directory(dir / "folder");

  struct Case {
    fs::path file;
    std::size_t limit;
    std::expected<std::string, std::string> want;
  };
  // The limit is inclusive: ten bytes pass at 10 and fail at 9, and an empty file passes at 0.
  // SIZE_MAX covers the largest limit, where adding one would wrap to zero.
  const std::vector<Case> cases{
      {dir / "ten", 10, "0123456789"},  // exactly the limit
      {dir / "ten", SIZE_MAX, "0123456789"},
      {dir / "empty", 0, ""},
      {dir / "link", 10, "0123456789"},  // a link to a regular file is that file
      {dir / "ten", 9, std::unexpected("larger than 9 bytes")},
      {dir / "folder", 10, std::unexpected("not a regular file")},
      {"/dev/null", 10, std::unexpected("not a regular file")},
      {dir / "missing", 10, std::unexpected(os_error_text(ENOENT))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(c.file, c.limit), c.want) << c.file << " " << c.limit;
}

TEST(ReadRegularFile, AFileThatTurnsOutLargerThanItsSizeSaidIsRefused) {
  // Files of /proc say they hold nothing and then give their text: what the read finds
  // counts, not what the size said.
  const fs::path file = "/proc/self/status";
  auto whole = read_regular_file(file);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // Makes sure the refusal below is due to the text found, as a status of 100 bytes or fewer would
  // pass that limit.
  ASSERT_GT(whole->size(), 100u);
  EXPECT_EQ(read_regular_file(file, 100), std::unexpected(std::string("larger than 100 bytes")));
}

TEST(ReadRegularFile, HeadsAreAtMostTheCountAndFollowTheSameRules) {
  TempDir dir;
  write_text(dir / "ten", "0123456789");
  EXPECT_EQ(read_regular_file_head(dir / "ten", 4), "0123");
  EXPECT_EQ(read_regular_file_head(dir / "ten", 10), "0123456789");
  // Asking for more than the file holds gives the whole file and no error. The count cuts the
  // text, while the limit of read_regular_file refuses it.
  EXPECT_EQ(read_regular_file_head(dir / "ten", 64), "0123456789");
  EXPECT_EQ(read_regular_file_head(dir / "ten", 0), "");
  EXPECT_EQ(read_regular_file_head(dir.path(), 4), std::unexpected(std::string("not a regular file")));
}

TEST(ReadRegularFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const auto fifo = dir / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << last_os_error_text();
  const std::expected<std::string, std::string> refused = std::unexpected("not a regular file");
  EXPECT_EQ(read_without_waiting(fifo, [&] { return read_regular_file(fifo, 100); }), refused);
  EXPECT_EQ(read_without_waiting(fifo, [&] { return read_regular_file_head(fifo, 64); }), refused);
}

TEST(ReadFile, StillReadsWhatAPipeGives) {
  // Files the user names, like `<(command)` on a command line, are pipes.
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << last_os_error_text();
  // Opening a FIFO for writing waits until a reader opens it, and the reader waits likewise, so
  // the two ends need separate threads.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "piped", 5);
    ::close(fd);
  });
  auto read = read_file(fifo);
  writer.join();
  EXPECT_EQ(read, "piped");
}

TEST(IsInside, OnlyPathsBelowTheRootAreInside) {
  struct Case {
    const char* root;
    const char* file;
    bool inside;
  };
  // /a and /ab share their first letters but not a whole path component, so comparing text
  // prefixes would give the wrong answer there. The root / is the case that already ends in a
  // slash, and a root is not inside itself.
  const std::vector<Case> cases{
      {"/a", "/a/b", true},   {"/a", "/a/b/c", true}, {"/", "/x", true},
      {"/a", "/a", false},    {"/a", "/ab", false},   {"/a/b", "/a", false},
      {"/a/b", "/a/c", false}, {"/a", "/b/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside(c.root, c.file), c.inside) << c.root << " " << c.file;
}

TEST(ReplaceFile, TheAccessDecidesTheModeWhateverTheUmaskAndTheOldFile) {
  TempDir dir;
  // Under this umask a file created with 0644 would come out as 0600, so a result of 0644 shows
  // that the umask did not decide it.
  const mode_t old_umask = ::umask(077);
  struct Case {
    FileAccess access;
    std::optional<fs::perms> old_mode;  // nothing: there is no file yet
    fs::perms want;
  };
  const std::vector<Case> cases{
      {FileAccess::ReadableByAll, std::nullopt, fs::perms(0644)},
      {FileAccess::ReadableByAll, fs::perms(0600), fs::perms(0644)},
      {FileAccess::ReadableByAll, fs::perms(0666), fs::perms(0644)},
      {FileAccess::OwnerOnly, fs::perms(0644), fs::perms(0600)},
      {FileAccess::KeepTarget, std::nullopt, fs::perms(0600)},
      {FileAccess::KeepTarget, fs::perms(0640), fs::perms(0640)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto target = dir / ("file" + std::to_string(n++));
    if (c.old_mode) {
      write_text(target, "old");
      // Set explicitly, because the umask above also cuts the mode that write_text creates the
      // file with.
      fs::permissions(target, *c.old_mode);
    }
    ASSERT_TRUE(replace_file(target, unique_temp_sibling(target), "new", c.access));
    EXPECT_EQ(fs::status(target).permissions(), c.want) << target;
    EXPECT_EQ(vorel::test::read_text(target), "new");
  }
  ::umask(old_umask);
  // Every case used its own target, so one entry per case means that no temporary sibling remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), static_cast<long>(cases.size()))
      << "no temporary file is left behind";
}

TEST(AppendFile, CreatesOwnerOnlyAndAddsToTheEndWithoutTruncating) {
  TempDir dir;
  // With nothing masked, 0600 on the new file is append_file's own choice and not the umask's
  // doing.
  const mode_t old_umask = ::umask(0);
  const auto log = dir / "new.log";
  ASSERT_TRUE(append_file(log, "one\n"));
  ::umask(old_umask);
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
  ASSERT_TRUE(append_file(log, ""));
  // The length is given because the text holds a zero byte, at which a plain literal would end: 6
  // bytes here, 10 with the first line.
  ASSERT_TRUE(append_file(log, std::string("two\0\xff\n", 6)));
  EXPECT_EQ(vorel::test::read_text(log), std::string("one\ntwo\0\xff\n", 10));

  // A file that is there keeps its bytes and its mode.
  const auto kept = dir / "kept.log";
  write_text(kept, "old\n");
  fs::permissions(kept, fs::perms(0644));
  ASSERT_TRUE(append_file(kept, "new\n"));
  EXPECT_EQ(vorel::test::read_text(kept), "old\nnew\n");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0644));

  // The parent folder is not created on the way.
  EXPECT_EQ(append_file(dir / "missing" / "x.log", "x"), std::unexpected(os_error_text(ENOENT)));
}

TEST(AppendFile, LinesOfManyWritersAtOnceLandWholeAndNoneIsLost) {
  TempDir dir;
  const auto log = dir / "shared.log";
  constexpr int kWriters = 8, kLines = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&log, w] {
      // Lines longer than a page, so that a write split in two would show.
      const std::string line = std::string(5000, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(append_file(log, line));
    });
  for (auto& writer : writers) writer.join();
  const std::string text = vorel::test::read_text(log);
  // 8 writers times 500 lines of 5001 bytes make 20,004,000 bytes; a lost line would leave the
  // file 5001 short.
  ASSERT_EQ(text.size(), std::size_t{kWriters} * kLines * 5001);
  // Steps from line start to line start. The first byte that differs from the line's letter must
  // be the newline, 5000 bytes on; a letter from another writer would show up sooner.
  for (std::size_t at = 0; at < text.size(); at += 5001)
    ASSERT_EQ(text.find_first_not_of(text[at], at), at + 5000) << "a mixed line at byte " << at;
}

TEST(AppendFile, AnythingButARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const auto fifo = dir / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << last_os_error_text();
  fs::create_directory(dir / "folder");
  for (const fs::path& target : {fifo, dir / "folder", fs::path("/dev/null")}) {
    auto appended = std::async(std::launch::async, [&] { return append_file(target, "x\n"); });
    if (appended.wait_for(5s) != std::future_status::ready) {
      int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets a waiting open go on
      ADD_FAILURE() << "the append waited on " << target;
      ::close(reader);
    }
    EXPECT_FALSE(appended.get()) << target;
  }
  // A FIFO that has a reader is refused as well, and the reader gets nothing.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << last_os_error_text();
  // With a reader present, opening for writing would not have to wait or fail, so the refusal has
  // to come from the kind of file.
  EXPECT_EQ(append_file(fifo, "x\n"), std::unexpected(std::string("not a regular file")));
  char byte;
  // Zero means end of file: no byte arrived and no writer still holds the FIFO, which would give
  // -1 on this non-blocking end.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
}

TEST(UniqueTempSibling, NamesAreSiblingsThatNameTheProcessAndNeverRepeat) {
  const fs::path target = "/data/designs/a.json";
  const std::regex shape("a\\.json\\.tmp" + std::to_string(::getpid()) + "-[0-9]+");
  // One list per thread, so the threads need no lock for their results. The outer vector must keep
  // its size while they hold references into it.
  std::vector<std::vector<fs::path>> made(4);
  std::vector<std::thread> threads;
  for (auto& names : made)
    threads.emplace_back([&names, &target] {
      for (int i = 0; i < 500; ++i) names.push_back(unique_temp_sibling(target));
    });
  for (auto& thread : threads) thread.join();
  std::set<fs::path> all;
  for (const auto& names : made)
    for (const auto& name : names) {
      EXPECT_EQ(name.parent_path(), target.parent_path());
      EXPECT_TRUE(std::regex_match(name.filename().string(), shape)) << name;
      all.insert(name);
    }
  // The set drops duplicates, so 2000 entries mean that no name came twice, within a thread or
  // across the four.
  EXPECT_EQ(all.size(), 4u * 500u);
}

}  // namespace
}  // namespace vorel::platform
