// The frames that the engine and its drawing workers exchange, through a real pipe: what
// goes in comes out, whatever bytes it holds, and a stream that is cut, too long or silent
// is an error that says so, never a wait without end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <thread>

#include "render/draw_frames.h"

namespace {

using namespace std::chrono_literals;
using namespace vorel::engine_program;
using vorel::platform::PipeEnd;

// The two ends of a pipe inside one process. A test plays the sender through `writer` and hands
// `reader` to `read_frame`; closing `writer` is how it tells the reader that the input has ended.
struct Pipe {
  PipeEnd reader, writer;
  Pipe() {
    int fds[2];
    // EXPECT, because gtest's ASSERT macros return from the function and can't be used in a
    // constructor. O_CLOEXEC keeps the ends out of a program started from this process, where an
    // inherited write end would hold the pipe open.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    reader = PipeEnd(fds[0]);
    writer = PipeEnd(fds[1]);
  }
  // Bytes go out by the string's length, so zero bytes inside it are sent too. A failed ASSERT
  // here leaves this helper, not the test that called it.
  void write(const std::string& bytes) { ASSERT_TRUE(writer.write_all(std::as_bytes(std::span(bytes)))); }
};

TEST(DrawFrames, RequestsAndAnswersComeThroughAsTheyWent) {
  // The strings are built with explicit lengths because a plain literal would end at its first
  // zero byte. 0.1 has no exact binary form, so a view sent with rounding would show up below.
  const DrawRequest request{DrawKind::Jpeg, 4096, 30000ms, std::string("/data/\xff\0x", 8),
                            std::string("{\"name\":\"\0\xfe\"}", 14), 750000, DrawView{-1.5, 0.1, 100.25, 3e5, false}, 42};
  const DrawAnswer answer{DrawStatus::TooLarge, std::string("too large\0\xff", 11)};
  Pipe pipe;
  // Larger than the pipe holds: the reader takes it as it comes.
  const std::string big(300000, 'x');
  // The writing needs its own thread: a write larger than the pipe's room blocks until someone
  // reads, and on one thread the reading would never start.
  std::thread writer([&] {
    pipe.write(request_frame(request));
    pipe.write(answer_frame(answer));
    pipe.write(request_frame(DrawRequest{DrawKind::Pdf, 0, 0ms, "", big, 0, std::nullopt}));
    // Closing after the last frame lets the fourth read below see an end of input instead of
    // waiting for more.
    pipe.writer.close();
  });
  // A read has two layers: the outer one is empty on an error, the inner one when the input ended
  // cleanly before a new frame. Frames carry no marker of their type here, so the reads must
  // follow the order of the writes.
  auto first = read_frame(pipe.reader, kMaxRequestFrame);
  auto second = read_frame(pipe.reader, kMaxAnswerFrame);
  auto third = read_frame(pipe.reader, kMaxRequestFrame);
  auto end = read_frame(pipe.reader, kMaxRequestFrame);
  // Joined before the first ASSERT, since an early return would destroy a joinable thread and end
  // the whole test program.
  writer.join();
  ASSERT_TRUE(first && *first && second && *second && third && *third);
  auto read = read_request(**first);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, DrawKind::Jpeg);
  EXPECT_EQ(read->width, 4096);
  EXPECT_EQ(read->budget, 30000ms);
  EXPECT_EQ(read->max_bytes, 750000u);
  EXPECT_EQ(read->quality, 42);
  ASSERT_TRUE(read->view);
  EXPECT_EQ(read->view->x, -1.5);
  EXPECT_EQ(read->view->y, 0.1) << "to the last bit";
  EXPECT_EQ(read->view->width, 100.25);
  EXPECT_EQ(read->view->height, 3e5);
  EXPECT_FALSE(read->view->background);
  EXPECT_EQ(read->data_dir, request.data_dir);
  EXPECT_EQ(read->design, request.design);
  auto read_back = read_answer(**second);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->status, DrawStatus::TooLarge);
  EXPECT_EQ(read_back->bytes, answer.bytes);
  EXPECT_EQ(read_request(**third)->design, big);
  EXPECT_FALSE(read_request(**third)->view);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "the input ended between frames";
}

// A request's frame (its length taken off) that shows `view`.
std::string viewed(DrawView view) {
  // The first four bytes are the frame's length, which `read_request` doesn't expect.
  return request_frame(DrawRequest{DrawKind::Png, 64, 1000ms, "/d", "{}", 0, view}).substr(4);
}

TEST(DrawFrames, BrokenFramesAndRequestsAreErrorsThatSaySo) {
  struct Case {
    std::string stream;
    std::string error;
  };
  // The body is 23 bytes: 19 of fixed fields, then "/d" and "{}". Without its last byte, the
  // stream holds the 4 length bytes and 22 of the body.
  const std::string request = request_frame(DrawRequest{DrawKind::Png, 64, 1000ms, "/d", "{}", 0, std::nullopt});
  for (const auto& c : std::vector<Case>{
           {std::string("\0\0", 2), "the input ended inside a frame's length"},
           {request.substr(0, request.size() - 1), "the input ended after 22 of a frame's 23 bytes"},
           {std::string("\x7f\xff\xff\xff", 4), "a frame of 2147483647 bytes is longer than the 1024 allowed"},
       }) {
    Pipe pipe;
    pipe.write(c.stream);
    // No deadline is passed to these reads, so the two short streams need the close to end. The
    // third is refused from its length alone, big-endian 7f ff ff ff, with no body sent.
    pipe.writer.close();
    auto frame = read_frame(pipe.reader, 1024);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), c.error);
  }
  // These are bodies without the length. By offset: kind at 0, width at 1 to 4, JPEG quality at
  // 13, view flag at 14, path length at 15 to 18. So \x65 at 13 is quality 101, \x02 at 14 is an
  // unknown view, and a path length of 9 fails with two bytes left.
  for (const auto& c : std::vector<Case>{
           {"", "a drawing request is empty"},
           {"x", "a drawing request names an unknown kind of picture (byte 120)"},
           {"p\0\0\0", "a drawing request is cut short"},
           {std::string("p\0\0\0\x40\0\0\0\0\0\0\0\0\0\0\0\0\0\x09/d", 21),
            "a drawing request has a folder path longer than itself"},
           {std::string("p\xff\xff\xff\xff\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 19),
            "a drawing request asks for a width of 4294967295"},
           {std::string("j\0\0\0\x40\0\0\0\0\0\0\0\0\0\x02\0\0\0\0", 19), "a drawing request names an unknown view (byte 2)"},
           {std::string("j\0\0\0\x40\0\0\0\0\0\0\0\0\0\x01\0\0\0\0", 19), "a drawing request is cut short"},
           {std::string("j\0\0\0\x40\0\0\0\0\0\0\0\0\x65\0\0\0\0\0", 19), "a drawing request asks for a JPEG quality of 101"},
           {std::string("d\0\0\0\0\0\0\0\0\0\0\0\0\x32\0\0\0\0\0", 19),
            "a drawing request asks for a quality of a picture that is not a JPEG"},
           {viewed(DrawView{0, 0, 0, 10, true}), "a drawing request shows a part of the design that is not a box within reach"},
           {viewed(DrawView{0, 0, 10, -1, true}), "a drawing request shows a part of the design that is not a box within reach"},
           {viewed(DrawView{std::nan(""), 0, 10, 10, true}), "a drawing request shows a part of the design that is not a box within reach"},
           {viewed(DrawView{2e6, 0, 10, 10, true}), "a drawing request shows a part of the design that is not a box within reach"},
       }) {
    auto read = read_request(c.stream);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_FALSE(read_answer(""));
  EXPECT_EQ(read_answer("\x09").error(), "the drawing worker's answer has an unknown status (9)");
}

TEST(DrawFrames, ASilentWriterIsGivenUpOnAtTheDeadline) {
  Pipe pipe;
  // The length promises 16 bytes and four arrive. With the writer still open there is no end of
  // input, so nothing but the deadline can finish the read.
  pipe.write(std::string("\0\0\0\x10half", 8));  // and then nothing, the writer still there
  const auto asked = std::chrono::steady_clock::now();
  // The deadline is a point in time counted from `asked`, the same instant `waited` starts from,
  // so 300ms is a firm lower bound. The 5s bound leaves room for a slow machine.
  auto frame = read_frame(pipe.reader, 1024, asked + 300ms);
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "no answer in time");
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
}

}  // namespace
