// The images of a design as data: addresses, for drawing it (design_svg.h): a copy in the
// media store ("media:<name>") and an image in the assets folder ("asset:<path>") are read
// from disk; an image of a site (https) is never fetched, and is drawn as a grey box.
//
// Every image is counted against the pixel budget (image_budget.h) before anything decodes
// it, and is embedded at about the size it is drawn at:
// - a PNG, JPEG, GIF or still WebP as it is when it is not much larger than its place on the
//   picture (kRescaleAbove), else decoded at the size of its place and encoded again;
// - an animated WebP as its first frame, decoded alone;
// - an SVG drawn by us into a PNG of the size of its place, once its markup has been read for
//   what drawing it takes (svg_scan.h). No SVG document is ever embedded in the drawing.
// What is over the budget, cannot be bounded or cannot be decoded is left out: drawn as the
// grey box of an image without data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "render/design_svg.h"
#include "render/image_budget.h"

namespace vorel::engine_program {

// A larger asset is not drawn: a design that shows it would be too large to draw anyway.
inline constexpr std::size_t kMaxAssetBytes = 32u << 20;

// Pixels per design unit that images are made for when the picture's own scale is not known:
// an SVG picture of a design is shown by browsers on screens of up to twice the density.
inline constexpr double kSvgImageScale = 2;

// A raster image is embedded as it is up to this many times the size of its place (each
// side): a little larger costs less to draw than to decode and encode again.
inline constexpr double kRescaleAbove = 1.5;

// "data:<type>;base64,<the bytes in base64>".
std::string data_address(std::string_view type, std::string_view bytes);

// The data: address of one image's bytes (of an image file, as image_type_of tells it) shown
// in a box of `place` (design_svg.h: the element's box with its crop undone, fitted whole or
// covered) at `scale` pixels per unit; nothing
// for an image that is left out (see above).
std::optional<std::string> embedded_image(std::string_view bytes, ImagePlace place, double scale);

// The image source of the data folder's assets folder as it is set now: an "asset:" image
// that resolves inside the folder (assets.h), is a file of at most kMaxAssetBytes and an
// image by its bytes, embedded as embedded_image makes it for a picture of `scale` pixels per
// design unit; a "media:" image of the data folder's media store (designs/media_store.h)
// whose bytes match its name, embedded the same way; nothing for any other source.
ImageSource asset_images(const std::filesystem::path& data_dir, double scale = kSvgImageScale);

}  // namespace vorel::engine_program
