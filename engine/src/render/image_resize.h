// Images made again at the size they are drawn at: a photo far larger than its place on the
// picture, the first frame of an animated WebP, an SVG drawn by us into a raster. What comes
// out is a PNG, or a JPEG for a photo that was one, of exactly the size asked for.
//
// Each decodes what it is given: the caller has counted the pixels that takes beforehand
// (image_budget.h) and asks only for images within the budget.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "render/image_budget.h"

namespace vorel::engine_program {

struct EncodedImage {
  std::string_view type;  // image/png or image/jpeg
  std::string bytes;
};

// A PNG, JPEG, GIF (its first frame) or still WebP decoded at `size` (a JPEG's decoder
// decodes at the nearest size above it, not the whole photo) and encoded again: JPEG at a
// quality of 90 when `bytes` were a JPEG, PNG otherwise. Nothing when it cannot be decoded.
std::optional<EncodedImage> scaled_raster(std::string_view bytes, ImageSize size);

// The first frame of an animated WebP, as shown on its canvas, decoded alone (libwebp's
// animation decoder holds two canvases and decodes frame by frame) and encoded as a PNG of
// `size`.
std::optional<EncodedImage> first_webp_frame(std::string_view bytes, ImageSize size);

// An SVG drawn by librsvg, fitted into a surface of `size` as its preserveAspectRatio says,
// as a PNG. librsvg is given the text alone: it loads nothing but the data: addresses inside.
std::optional<EncodedImage> rasterised_svg(std::string_view svg, ImageSize size);

}  // namespace vorel::engine_program
