/*
 * Follows an engine's output from raw bytes to the news that it has started. Bytes are cut into
 * lines, the first line in the exact ready form gives a port, and other lines go to a short tail
 * kept for later reading. The first tests drive the splitter, the ready-line parser and the tail
 * directly; the `Pumps` tests join them over real pipes, with reading done in the background.
 * There a test writes as an engine would, then waits on the channel for the outcome and on the
 * tail for the lines, because both change after the write has returned.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/line_splitter.h"
#include "engine/output_tail.h"
#include "engine/pumps.h"
#include "engine/ready_line.h"

namespace {

using namespace std::chrono_literals;
using vorel::engine::LineSplitter;
using vorel::engine::OutputTail;
using vorel::engine::parse_ready_line;
using vorel::engine::StartChannel;

// White space around the line is trimmed, Unicode spaces included, but between the word and the
// number exactly one space is accepted. The number is digits alone, from 1 to 65535; leading zeros
// are fine, so "08080" is 8080, while a sign, a trailing word or a value too large for the type
// gives no port.
TEST(ReadyLine, AcceptsOnlyTheExactForm) {
  struct Case {
    std::string line;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"VOREL_READY 8080", 8080},
      {"  VOREL_READY 1\t", 1},
      {"VOREL_READY 65535", 65535},
      {"VOREL_READY 08080", 8080},
      {"\xC2\xA0VOREL_READY 4000\xE3\x80\x80", 4000},  // no-break space, ideographic space
      {"VOREL_READY  8080", std::nullopt},
      {"VOREL_READY\t8080", std::nullopt},
      {"VOREL_READY 0", std::nullopt},
      {"VOREL_READY 65536", std::nullopt},
      {"VOREL_READY 99999999999999999999", std::nullopt},
      {"VOREL_READY -1", std::nullopt},
      {"VOREL_READY +80", std::nullopt},
      {"VOREL_READY 80 now", std::nullopt},
      {"VOREL_READY ", std::nullopt},
      {"VOREL_READY", std::nullopt},
      {"VOREL_READYX 80", std::nullopt},
      {"vorel_ready 80", std::nullopt},
      {"say VOREL_READY 80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ready_line(c.line), c.port) << "[" << c.line << "]";
}

// Passes text on as the raw bytes that the splitter takes, with no line feed added, so a test
// decides where each read ends.
std::vector<std::string> feed(LineSplitter& splitter, std::string_view bytes) {
  return splitter.feed(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(LineSplitter, CutsAtLineFeedsAcrossReads) {
  LineSplitter splitter;
  EXPECT_EQ(feed(splitter, "one\r\ntw"), std::vector<std::string>{"one"});
  // The "tw" held from the first read joins the "o" to make "two". One CR before the line feed
  // belongs to the line ending and is dropped, so "three\r\r\n" keeps the other; an empty line
  // counts as a line.
  EXPECT_EQ(feed(splitter, "o\n\nthree\r\r\nfour\r"), (std::vector<std::string>{"two", "", "three\r"}));
  // The last line needs no line feed; a lone CR at the very end stays.
  EXPECT_EQ(splitter.finish(), std::optional<std::string>("four\r"));

  LineSplitter empty_end;
  feed(empty_end, "done\n");
  // Nothing is left after a final line feed, so there is no extra empty line at the end.
  EXPECT_EQ(empty_end.finish(), std::nullopt);
}

TEST(LineSplitter, OutputThatIsNotTextEndsTheStream) {
  LineSplitter splitter;
  // 0xC3 opens a two-byte character and 0x28 cannot continue it. The line before it is still
  // handed out by the same call, the bad line and the good one after it are not.
  EXPECT_EQ(feed(splitter, "fine\nbad \xC3\x28 line\nafter\n"), std::vector<std::string>{"fine"});
  EXPECT_TRUE(splitter.failed());
  EXPECT_TRUE(feed(splitter, "more\n").empty());

  LineSplitter at_end;
  feed(at_end, "\xED\xA0\x80");  // a surrogate
  // `finish` gives no line both here and after a clean end, so `failed` is what tells the two
  // apart.
  EXPECT_EQ(at_end.finish(), std::nullopt);
  EXPECT_TRUE(at_end.failed());
}

TEST(LineSplitter, OutputWithoutLineFeedsKeepsOnlyTheStartOfTheLine) {
  LineSplitter splitter;
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(feed(splitter, chunk).empty());  // 64 MiB, never held
  // The line feed ends the long line, of which the first `kMaxLineBytes` were kept. The rest of
  // that line is dropped without harm to the next one.
  auto lines = feed(splitter, "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(LineSplitter::kMaxLineBytes, 'x'));
  EXPECT_EQ(lines[1], "next");
  // The cut never splits a character, so a long line of text stays text.
  LineSplitter wide;
  std::string euros;
  for (std::size_t i = 0; i < LineSplitter::kMaxLineBytes; i += 3) euros += "\u20ac";
  lines = feed(wide, "ab" + euros + "\n");  // the cut falls inside a three-byte character
  ASSERT_EQ(lines.size(), 1u);
  // Makes sure that the limit does fall inside a character. After "ab", whole characters fill the
  // room up to 2 spare bytes, so 2 bytes go unused: a limit of 10 would keep "ab" and two
  // characters, 8 bytes. If the limit changes so that this no longer holds, the size expected
  // below changes too.
  static_assert((LineSplitter::kMaxLineBytes - 2) % 3 == 2);
  EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLineBytes - 2);
  EXPECT_FALSE(wide.failed());
}

TEST(OutputTail, KeepsTheLastTwentyOldestFirst) {
  OutputTail tail;
  EXPECT_EQ(tail.joined(), "");
  for (int i = 1; i <= 25; ++i) tail.append("line " + std::to_string(i));
  auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "line 6");
  EXPECT_EQ(lines.back(), "line 25");
  std::string joined = tail.joined();
  EXPECT_TRUE(joined.starts_with("line 6\nline 7\n"));
  // Line feeds stand between lines, with none after the last.
  EXPECT_TRUE(joined.ends_with("line 24\nline 25"));
}

// Both pumps reading real pipes that the test writes into, as an engine would.
class Pumps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err_, O_CLOEXEC), 0);
    // The read ends are handed over here, so the fixture closes just the write ends. The tail and
    // the channel are shared pointers, used by the pumps and the test at the same time.
    vorel::engine::start_output_pumps(vorel::platform::PipeEnd(out_[0]), vorel::platform::PipeEnd(err_[0]),
                                      tail_, vorel::engine::StartSender(channel_));
  }
  void TearDown() override {
    close_output();
    close_errors();
  }
  void write_out(std::string_view text) { ASSERT_EQ(write(out_[1], text.data(), text.size()), ssize_t(text.size())); }
  void write_err(std::string_view text) { ASSERT_EQ(write(err_[1], text.data(), text.size()), ssize_t(text.size())); }
  void close_output() {
    if (out_[1] >= 0) close(out_[1]);
    // Marks the end as closed, so that `TearDown` after a test's own close does not close a number
    // that may by then belong to another descriptor.
    out_[1] = -1;
  }
  void close_errors() {
    if (err_[1] >= 0) close(err_[1]);
    err_[1] = -1;
  }
  StartChannel::Outcome wait(std::chrono::milliseconds limit = 10s) {
    return channel_->wait_until(std::chrono::steady_clock::now() + limit);
  }
  // Waits until the tail holds `count` lines.
  std::vector<std::string> tail_lines(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls, since a line shows up some time after its write. At the deadline it returns what is
    // there, and the caller's comparison fails in place of a hang.
    while (tail_->lines().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return tail_->lines();
  }

  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  std::shared_ptr<OutputTail> tail_ = std::make_shared<OutputTail>();
  std::shared_ptr<StartChannel> channel_ = std::make_shared<StartChannel>();
};

TEST_F(Pumps, ReadyLineIsSentAndNotStored) {
  write_out("engine warming up\nVOREL_READY 4321\r\nVOREL_READY 9999\n");
  auto outcome = wait();
  EXPECT_EQ(outcome.kind, StartChannel::Kind::Ready);
  EXPECT_EQ(outcome.port, 4321);
  // Only the first ready line counts; a later one is output like any other.
  EXPECT_EQ(tail_lines(2), (std::vector<std::string>{"engine warming up", "VOREL_READY 9999"}));
  close_output();
  // The end of output does not replace an outcome that was already sent.
  EXPECT_EQ(wait().kind, StartChannel::Kind::Ready);
}

TEST_F(Pumps, NearMissesGoToTheTailAndAValidLineStillCounts) {
  write_out("VOREL_READY  80\nVOREL_READY 0\n");
  write_err("on stderr\n");
  // A wait that runs out leaves the channel usable: the valid line written next is still reported.
  EXPECT_EQ(wait(300ms).kind, StartChannel::Kind::TimedOut);
  write_out("  VOREL_READY 80  \n");
  auto outcome = wait();
  EXPECT_EQ(outcome.kind, StartChannel::Kind::Ready);
  EXPECT_EQ(outcome.port, 80);
  auto lines = tail_lines(3);
  EXPECT_EQ(lines.size(), 3u);
  // Searched for and not compared in order, because the two streams are read independently and
  // their lines may mix either way.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "VOREL_READY  80"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "on stderr"), lines.end());
}

TEST_F(Pumps, EndOfOutputClosesTheChannel) {
  write_out("last words");
  close_output();
  // Standard error is still open here, so the end of standard output is enough to close the
  // channel. The unfinished last line reaches the tail as well.
  EXPECT_EQ(wait().kind, StartChannel::Kind::Closed);
  EXPECT_EQ(tail_lines(1), std::vector<std::string>{"last words"});
}

TEST_F(Pumps, OutputThatIsNotTextClosesTheChannelButIsStillDrained) {
  write_out("\xFF\xFE\n");
  EXPECT_EQ(wait().kind, StartChannel::Kind::Closed);
  // The engine must never stall on a full pipe nor be broken by a closed one: far more than
  // a pipe holds still goes through.
  signal(SIGPIPE, SIG_IGN);
  // A full pipe now answers EAGAIN in place of blocking, which lets the loop look at its deadline.
  fcntl(out_[1], F_SETFL, O_NONBLOCK);
  std::string block(2 * 1024 * 1024, 'x');
  std::size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (sent < block.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = write(out_[1], block.data() + sent, block.size() - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno == EAGAIN) std::this_thread::sleep_for(1ms);
    else break;
  }
  EXPECT_EQ(sent, block.size()) << std::strerror(errno);
  // What is drained after the bad bytes is thrown away and not stored.
  EXPECT_TRUE(tail_->lines().empty());
}

}  // namespace
