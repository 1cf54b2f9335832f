// How many pixels decoding an image takes, known before any decoder holds its pixels: what
// the pixel budget of the images of a design (design_images.h) is counted in.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "render/svg_scan.h"

namespace vorel::engine_program {

// Decoded, a small file can take gigabytes (a PNG of 48 KiB can hold 20000 x 20000 pixels):
// no image that would take more pixels than this is decoded.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{64} << 20;

struct ImageSize {
  std::int64_t width = 0, height = 0;
};

// The width and height in the header of a PNG, JPEG, GIF or WebP (its canvas), without
// decoding pixels; nothing for other bytes. A WebP's is read from its container alone
// (webp_container.h); the others' as gdk-pixbuf reads them, which is given the bytes until it
// knows the size.
std::optional<ImageSize> raster_size(std::string_view bytes);

// The pixels that decoding `bytes` as they are would hold: a raster's size (every frame of
// an animated WebP, as its decoders decode them all); an SVG's own size with its surfaces
// and the images inside it (svg_scan.h), counted again for each image nested inside; an error
// in words for what is not an image, cannot be bounded or holds more than kMaxImagePixels.
std::expected<std::int64_t, std::string> decoded_pixels(std::string_view bytes);

// The same for the SVG of `scan` drawn on a surface of `canvas` pixels.
std::expected<std::int64_t, std::string> svg_drawing_pixels(const SvgScan& scan, std::int64_t canvas);

}  // namespace vorel::engine_program
