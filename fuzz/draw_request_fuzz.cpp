// Arbitrary bytes as what a drawing worker reads on its standard input: a stream of frames
// (read_frame) and each frame as a request (read_request). A frame beyond its limit or cut
// short is an error, never a crash or an allocation of its stated size; a request that is
// read must come out of request_frame byte for byte as it went in, and an answer likewise.
#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <string>

#include "fuzz_support.h"
#include "render/draw_frames.h"

namespace ep = vorel::engine_program;

namespace {

void check_request(std::string_view frame) {
  auto request = ep::read_request(frame);
  if (!request) {
    if (request.error().empty()) vorel::fuzz::fail("a refused request has no reason");
    return;
  }
  if (ep::request_frame(*request).substr(4) != frame) vorel::fuzz::fail("a request does not frame back as it came");
}

void check_answer(std::string_view frame) {
  auto answer = ep::read_answer(frame);
  if (answer && ep::answer_frame(*answer).substr(4) != frame) vorel::fuzz::fail("an answer does not frame back as it came");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = vorel::fuzz::as_text(data, size);
  check_request(input);
  check_answer(input);
  // The same bytes as a stream: small enough to sit in a pipe whole, then the input ends.
  if (size > 60000) return 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  vorel::platform::PipeEnd reader(fds[0]), writer(fds[1]);
  if (!writer.write_all(std::as_bytes(std::span(input.data(), input.size())))) return 0;
  writer.close();
  // A small limit, so that the stated lengths of most inputs are refused.
  for (int frames = 0; frames < 1000; ++frames) {
    auto frame = ep::read_frame(reader, 4096);
    if (!frame || !*frame) break;
    if ((*frame)->size() > 4096) vorel::fuzz::fail("a frame beyond the limit was read");
    check_request(**frame);
  }
  return 0;
}
