// The shape of a WebP file read from its RIFF container alone, without decoding anything:
// how large its canvas is and whether it is an animation of how many frames.
//
// Decoders of animated WebP (gdk-pixbuf's loader among them) decode every frame at the full
// canvas size as soon as they open the file: a 96 KiB file of 2,000 one-pixel frames on a
// 2048 x 2048 canvas asks for 32 GiB. The frame count has to be known before any decoder
// sees the bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorel::engine_program {

struct WebpShape {
  std::int64_t width = 0, height = 0;  // of the canvas, 1 to 2^24 each
  bool animated = false;
  std::int64_t frames = 1;  // ANMF chunks of an animation; 1 for a still picture
};

// Reads the chunks of a "RIFF....WEBP" file: a still picture (a VP8 or VP8L chunk, or VP8X
// with one of them) or an animation (VP8X with its animation flag or any ANMF chunk). Linear
// in the size of the bytes, every length checked against what is there. An error, in words,
// for anything that is not such a file: a chunk that runs past the end, no image chunk, a
// size of 0, an animation without frames.
std::expected<WebpShape, std::string> read_webp_shape(std::string_view bytes);

}  // namespace vorel::engine_program
