/*
 * Counts the pixels an image would hold once decoded, from its headers and structure, and answers
 * with an error above kMaxImagePixels. pixels_of tells the kind from the bytes: a raster counts as
 * width times height times frames, while an SVG goes through scan_svg to drawing_pixels, which
 * calls pixels_of again for the images inside. The depth handed down that recursion is what ends
 * it. Nothing is kept between calls.
 */
#include "render/image_budget.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

#include "render/webp_container.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

// An SVG in an SVG in an asset; one level more is refused.
constexpr int kMaxNestedDocuments = 2;

std::unexpected<std::string> over_budget() {
  return std::unexpected("the image would take more than " + std::to_string(kMaxImagePixels >> 20) +
                         " Mi pixels to draw");
}

void size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer size) {
  *static_cast<ImageSize*>(size) = {width, height};
  // Told to stop: the loader decodes nothing further, the way gdk_pixbuf_get_file_info does it.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::optional<ImageSize> header_size(std::string_view bytes) {
  ImageSize size;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(size_prepared), &size);
  constexpr std::size_t kStep = 4096;
  // Fed in steps of 4096 bytes until size_prepared has filled in a width, so a long file is not
  // read to its end for the sake of its header.
  for (std::size_t at = 0; at < bytes.size() && size.width <= 0; at += kStep) {
    const auto step = std::min(kStep, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), step, nullptr)) break;
  }
  // A loader has to be closed before its last reference goes. An error is expected here, since the
  // file was cut short, and is ignored.
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

std::expected<std::int64_t, std::string> pixels_of(std::string_view bytes, int depth);

std::expected<std::int64_t, std::string> drawing_pixels(const SvgScan& scan, std::int64_t canvas, int depth) {
  // Dividing instead of multiplying keeps a huge surface count from overflowing. With a canvas of
  // 1 Mi pixels the quotient is 64: 63 surfaces make 64 Mi together with the canvas itself and
  // pass, 64 are refused.
  if (canvas > kMaxImagePixels || scan.surfaces >= kMaxImagePixels / std::max<std::int64_t>(canvas, 1))
    return over_budget();
  std::int64_t total = canvas * (1 + scan.surfaces);
  for (const std::string& image : scan.images) {
    auto pixels = pixels_of(image, depth + 1);
    if (!pixels) return pixels;
    total += *pixels;
    if (total > kMaxImagePixels) return over_budget();
  }
  return total;
}

std::expected<std::int64_t, std::string> pixels_of(std::string_view bytes, int depth) {
  const auto type = image_type_of(bytes);
  if (!type) return std::unexpected("not an image of a known kind");
  if (*type == "image/svg+xml") {
    if (depth > kMaxNestedDocuments) return std::unexpected("SVG documents nest too deep");
    auto scan = scan_svg(bytes);
    if (!scan) return std::unexpected(scan.error());
    // librsvg draws an SVG that is an image at its own size.
    if (scan->width * scan->height > static_cast<double>(kMaxImagePixels)) return over_budget();
    // The sides are rounded up one by one, so 10.2 x 20.5 counts as 11 x 21 = 231 pixels.
    const auto canvas = static_cast<std::int64_t>(std::ceil(scan->width) * std::ceil(scan->height));
    return drawing_pixels(*scan, canvas, depth);
  }
  std::int64_t frames = 1;
  if (*type == "image/webp") {
    auto shape = read_webp_shape(bytes);
    if (!shape) return std::unexpected(shape.error());
    frames = shape->frames;
  }
  auto size = raster_size(bytes);
  if (!size) return std::unexpected("the image's size cannot be read");
  const std::int64_t pixels = size->width * size->height;  // each side is below 2^24
  // At 1920 x 1080 a frame is 2073600 pixels and the quotient 32, so 32 frames pass and 33 are
  // refused before any product could overflow.
  if (pixels > kMaxImagePixels || frames > kMaxImagePixels / pixels) return over_budget();
  return pixels * frames;
}

}  // namespace

std::optional<ImageSize> raster_size(std::string_view bytes) {
  const auto type = image_type_of(bytes);
  if (!type || *type == "image/svg+xml") return std::nullopt;
  if (*type == "image/webp") {
    auto shape = read_webp_shape(bytes);
    if (!shape) return std::nullopt;
    return ImageSize{shape->width, shape->height};
  }
  return header_size(bytes);
}

std::expected<std::int64_t, std::string> decoded_pixels(std::string_view bytes) { return pixels_of(bytes, 0); }

std::expected<std::int64_t, std::string> svg_drawing_pixels(const SvgScan& scan, std::int64_t canvas) {
  return drawing_pixels(scan, canvas, 0);
}

}  // namespace vorel::engine_program
