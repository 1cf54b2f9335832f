// A design drawn as SVG text: the engine's picture of a design, drawn the way the web
// editor draws it (canvas and background, then one group per element, bottom first).
//
// The design is read as untrusted: each element goes through the store's own checks
// (stored_element), and one that breaks a rule of its type is left out whole; a background
// that is not a colour is white; every text is XML-escaped. Nothing of the design reaches the
// SVG unchecked.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vorel::engine_program {

// Why a design could not be drawn.
struct DrawingError {
  enum class Kind {
    BadWidth,  // a picture width out of its range
    TooLarge,  // the drawing exceeds a limit of size or time
    Failed,    // the design or the SVG cannot be read, or the drawing failed
  };
  Kind kind;
  std::string message;
};

// The box the whole image is fitted into, in the design's units, whole ("contain") or filling
// it (`cover`): an element's box with its crop undone (a crop of half the image's width in a
// box 100 wide shows the whole image 200 wide). For elements that show one source, the
// largest width and the largest height of theirs, cover when any of them covers.
struct ImagePlace {
  double width = 0, height = 0;
  bool cover = false;
};

// The `data:` address of an image element's source (e.g. "asset:photos/a.png") as it is
// drawn in `place`, or nothing when its bytes cannot be had. The engine never fetches: an
// image without data is drawn as a light grey box. Only raster images are written: an
// address of an SVG document (image/svg+xml) is taken for no data, since the drawing is read
// without the parser's size limits (design_png.h) and a document inside it might be too.
// An image with a crop is drawn as a viewBox over its pixels: their size is read from the
// head of the address's bytes (raster_size), once per source.
using ImageSource = std::function<std::optional<std::string>(std::string_view src, ImagePlace place)>;

// The part of the design's plane a picture shows, in design units (the whole canvas when
// none is given), and whether the canvas's background is drawn under the elements: a
// picture of some elements alone leaves everything around them transparent.
struct DrawView {
  double x = 0, y = 0, width = 0, height = 0;
  bool background = true;
};

// Past this the SVG is refused: every renderer of it (librsvg here, the page's browser)
// would hold it whole, several times over.
inline constexpr std::size_t kMaxSvgBytes = 256u << 20;

// The SVG of a design object (width and height whole numbers of 1 to 16384), of the size of
// `view` when one is given (its viewBox the view), else of the design's. An error for a
// design without a usable canvas size (Failed) or whose SVG would exceed kMaxSvgBytes
// (TooLarge).
std::expected<std::string, DrawingError> design_svg(const Json& design, const ImageSource& images,
                                                    const std::optional<DrawView>& view = std::nullopt);

// The same drawing as SVG documents of the same size, each holding a few of the elements in
// order (the first also the background): drawn one over the other they make the same
// picture, and a long drawing can be stopped between two of them.
std::expected<std::vector<std::string>, DrawingError> design_svg_layers(
    const Json& design, const ImageSource& images, const std::optional<DrawView>& view = std::nullopt);

}  // namespace vorel::engine_program
