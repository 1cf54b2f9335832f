// Arbitrary bytes as a WebP file whose shape the engine reads before any decoder sees it. A
// shape it gives must be one a decoder could make (sides of 1 to 2^24, at least one frame,
// no more frames than the file has room for), and bytes past the RIFF size must not change it.
#include <string>

#include "fuzz_support.h"
#include "render/webp_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  const auto bytes = vorel::fuzz::as_text(data, size);
  auto shape = vorel::engine_program::read_webp_shape(bytes);
  if (!shape) {
    if (shape.error().empty()) fail("an error without words");
    return 0;
  }
  constexpr std::int64_t kMaxSide = std::int64_t{1} << 24;
  if (shape->width < 1 || shape->height < 1 || shape->width > kMaxSide || shape->height > kMaxSide)
    fail("a side out of range");
  if (shape->frames < 1) fail("no frame");
  if (!shape->animated && shape->frames != 1) fail("a still picture of several frames");
  if (shape->frames > static_cast<std::int64_t>(size / 8)) fail("more frames than chunk headers fit");
  auto longer = vorel::engine_program::read_webp_shape(std::string(bytes) + std::string("ANMF\0\0\0\0", 8));
  if (!longer || longer->width != shape->width || longer->height != shape->height || longer->frames != shape->frames ||
      longer->animated != shape->animated)
    fail("bytes after the RIFF size changed the shape");
  return 0;
}
