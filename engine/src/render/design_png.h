// SVG text drawn into a PNG or JPEG picture, or a PDF document, with librsvg and cairo.
//
// librsvg is given the text alone, with no base address: it then loads nothing but the
// data: addresses inside the SVG, never a file or a site.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "render/design_svg.h"

namespace vorel::engine_program {

inline constexpr int kMinPngWidth = 16;
inline constexpr int kMaxPngWidth = 4096;
// cairo's image surfaces are at most 32767 pixels on a side; 64 Mi pixels is 256 MiB of
// surface, as much as one picture may take.
inline constexpr int kMaxPngHeight = 32767;
inline constexpr std::int64_t kMaxPngPixels = std::int64_t{64} << 20;

// The height of a `width` pixels wide picture of a drawing of the given size, rounded, at
// least 1.
int png_height(int width, double drawing_width, double drawing_height);

// The width a picture gets when none is asked for: `preferred` brought into 16..4096, then
// lowered as far as needed for the picture to fit the height and pixel limits.
int default_png_width(int preferred, double drawing_width, double drawing_height);

// How long one picture may take to draw. Drawing time grows with the elements times the
// pixels they cover, and a design may hold 10000 elements at 4096 x 16384 pixels: minutes.
inline constexpr std::chrono::seconds kDrawingBudget{30};

// The PNG file of the SVG drawn `width` pixels wide (16 to 4096), its height in the ratio of
// the SVG's own width and height. Errors: a width out of range (BadWidth), a picture beyond
// the limits (TooLarge), an SVG that librsvg cannot read or draw (Failed).
std::expected<std::string, DrawingError> svg_to_png(std::string_view svg, int width);

// The same for SVG documents of one size drawn one over another (design_svg_layers), the
// size taken from the first. Past `budget` no further layer is started and the drawing
// answers an error (TooLarge).
std::expected<std::string, DrawingError> svg_layers_to_png(std::span<const std::string> layers, int width,
                                                           std::chrono::milliseconds budget = kDrawingBudget);

enum class PictureFormat { Png, Jpeg };

// A JPEG has no transparency: what the drawing leaves transparent is white in it.
inline constexpr int kJpegQuality = 85;
inline constexpr int kMinJpegQuality = 1, kMaxJpegQuality = 100;

struct EncodedPicture {
  std::string bytes;  // the PNG or JPEG file
  int width = 0, height = 0;
};

// The layers drawn `width` pixels wide (as svg_layers_to_png) and encoded as `format`. When
// `max_bytes` is not 0 and the file is larger, the drawing is scaled down (not drawn again)
// and encoded again until the file fits, by the ratio of the sizes and a tenth more each
// time, down to kMinPngWidth: a file that does not fit even then is an error (TooLarge).
// `quality` is a JPEG's, 1 to 100.
std::expected<EncodedPicture, DrawingError> svg_layers_to_picture(std::span<const std::string> layers, int width,
                                                                  PictureFormat format, std::size_t max_bytes = 0,
                                                                  std::chrono::milliseconds budget = kDrawingBudget,
                                                                  int quality = kJpegQuality);

// A PDF page is the drawing's size at 96 pixels to the inch, as browsers print a pixel.
inline constexpr double kPdfPointsPerPixel = 0.75;
// PDF readers refuse pages past 200 inches on a side.
inline constexpr double kMaxPdfPageSide = 14400;

// The layers drawn one over another on one PDF page of the drawing's size (kPdfPointsPerPixel):
// shapes and text as vectors (text as its glyphs, so that it can be read back and searched),
// images embedded as they are in the SVG. A document larger than `max_bytes` (when not 0) is
// an error (TooLarge), and so is a drawing past `budget` (as svg_layers_to_png).
std::expected<std::string, DrawingError> svg_layers_to_pdf(std::span<const std::string> layers, std::size_t max_bytes = 0,
                                                           std::chrono::milliseconds budget = kDrawingBudget);

}  // namespace vorel::engine_program
