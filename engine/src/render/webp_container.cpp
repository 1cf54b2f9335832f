/*
 * Walks the chunks of a WebP file once, front to back, and takes its shape from their headers. The
 * loop only gathers facts: the canvas, the first still image, the animation flag and the number of
 * frames. Whether the file is an animation or a still picture is settled after the loop, since
 * that needs all of them.
 */
#include "render/webp_container.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace vorel::engine_program {

namespace {

// The caller must have checked that at + count bytes exist, and count may be 4 at most, or the
// shift would leave the 32 bits.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

std::unexpected<std::string> bad(std::string why) { return std::unexpected("not a WebP picture: " + why); }

// The picture size in a lossy (VP8) key frame header: a start code, then 14 bits each.
std::expected<WebpShape, std::string> lossy_shape(std::string_view payload) {
  // The length is tested first because substr throws when it starts past the end.
  if (payload.size() < 10 || payload.substr(3, 3) != "\x9d\x01\x2a") return bad("a VP8 chunk without its frame header");
  // The mask drops the top two bits of each 16-bit field, which are not part of the size: 0x4280
  // gives 0x0280, 640 pixels.
  return WebpShape{little_endian(payload, 6, 2) & 0x3fff, little_endian(payload, 8, 2) & 0x3fff};
}

// The size in a lossless (VP8L) header: a signature byte, then 14 bits each of size - 1.
std::expected<WebpShape, std::string> lossless_shape(std::string_view payload) {
  if (payload.size() < 5 || payload[0] != '\x2f') return bad("a VP8L chunk without its header");
  const std::uint32_t bits = little_endian(payload, 1, 4);
  // The width sits in the low 14 bits and the height in the next 14. A stored 639 means 640, so 0
  // cannot come out.
  return WebpShape{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
}

}  // namespace

std::expected<WebpShape, std::string> read_webp_shape(std::string_view bytes) {
  if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP") return bad("no RIFF WEBP header");
  // Decoders read no further than the RIFF size says; bytes after it are not part of the file.
  const std::uint64_t riff_end = std::uint64_t{little_endian(bytes, 4, 4)} + 8;
  // Below 12, the length given to substr further down would wrap round to a huge one.
  if (riff_end < 12) return bad("a RIFF size smaller than its header");
  if (riff_end > bytes.size()) return bad("the file is cut short");
  std::string_view chunks = bytes.substr(12, riff_end - 12);

  std::optional<WebpShape> still, canvas;  // from a VP8/VP8L chunk, from VP8X
  bool animation_flag = false;
  std::int64_t frames = 0;
  while (!chunks.empty()) {
    if (chunks.size() < 8) return bad("a chunk header is cut short");
    const std::string_view kind = chunks.substr(0, 4);
    const std::uint64_t size = little_endian(chunks, 4, 4);
    if (size > chunks.size() - 8) return bad("a chunk runs past the end of the file");
    const std::string_view payload = chunks.substr(8, size);
    // The minimum lets a last odd chunk lack its padding byte: size 5 with 13 bytes left asks for
    // 14 and takes 13.
    chunks.remove_prefix(std::min<std::uint64_t>(chunks.size(), 8 + size + (size & 1)));  // chunks are padded to even
    if (kind == "VP8X") {
      if (canvas || payload.size() < 10) return bad("a second or short VP8X chunk");
      animation_flag = (payload[0] & 0x02) != 0;
      canvas = WebpShape{std::int64_t{little_endian(payload, 4, 3)} + 1, std::int64_t{little_endian(payload, 7, 3)} + 1};
    } else if (kind == "ANMF") {
      ++frames;
    } else if ((kind == "VP8 " || kind == "VP8L") && !still) {
      auto shape = kind == "VP8 " ? lossy_shape(payload) : lossless_shape(payload);
      if (!shape) return shape;
      still = *shape;
    }
  }
  // The flag or a single ANMF chunk is enough, and a still image beside them is then ignored.
  if (animation_flag || frames > 0) {
    if (!canvas) return bad("animation frames without a VP8X canvas");
    if (frames == 0) return bad("an animation without frames");
    return WebpShape{canvas->width, canvas->height, true, frames};
  }
  WebpShape shape;
  if (canvas) {
    // The canvas decides the size even where the image chunk declares another.
    shape = *canvas;
    if (!still) return bad("no image chunk");
  } else if (still) {
    shape = *still;
  } else {
    return bad("no image chunk");
  }
  // Only a lossy header can give 0 here; the other two sizes have 1 added.
  if (shape.width <= 0 || shape.height <= 0) return bad("a picture of no pixels");
  return shape;
}

}  // namespace vorel::engine_program
