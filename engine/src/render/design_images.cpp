#include "render/design_images.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "designs/media_store.h"
#include "platform/files.h"
#include "render/image_resize.h"
#include "render/webp_container.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

// No image is made larger than this on a side (cairo's surfaces end at 32767).
constexpr double kMaxSide = 16384;

// The box an image is fitted into, in pixels: at least one, at most kMaxSide on a side.
ImageSize box_of(ImagePlace place, double scale) {
  auto side = [scale](double units) {
    const double pixels = std::ceil(units * scale);
    return static_cast<std::int64_t>(std::isfinite(pixels) ? std::clamp(pixels, 1.0, kMaxSide) : 1.0);
  };
  return {side(place.width), side(place.height)};
}

// `size` scaled by `factor`, each side rounded and at least one pixel.
ImageSize scaled(double width, double height, double factor) {
  return {std::max<std::int64_t>(1, std::llround(width * factor)), std::max<std::int64_t>(1, std::llround(height * factor))};
}

// The factor that fits `width` x `height` into `box` whole (as preserveAspectRatio "meet"
// does) or, with `cover`, so that it fills the box ("slice").
double fit_factor(double width, double height, ImageSize box, bool cover = false) {
  const double across = static_cast<double>(box.width) / width, down = static_cast<double>(box.height) / height;
  return cover ? std::max(across, down) : std::min(across, down);
}

ImageSize scaled(ImageSize size, double factor) {
  return scaled(static_cast<double>(size.width), static_cast<double>(size.height), factor);
}
double fit_factor(ImageSize size, ImageSize box, bool cover) {
  return fit_factor(static_cast<double>(size.width), static_cast<double>(size.height), box, cover);
}

std::optional<std::string> address_of(std::optional<EncodedImage> image) {
  if (!image) return std::nullopt;
  return data_address(image->type, image->bytes);
}

// An SVG is drawn at the size of its place, as large as the budget leaves for its surfaces
// after the images inside it.
std::optional<std::string> embedded_svg(std::string_view text, ImageSize box, bool cover) {
  auto scan = scan_svg(text);
  if (!scan) return std::nullopt;
  auto inside = svg_drawing_pixels(*scan, 0);
  if (!inside) return std::nullopt;
  const double canvas_budget = static_cast<double>(kMaxImagePixels - *inside) / static_cast<double>(1 + scan->surfaces);
  double factor = std::min(fit_factor(scan->width, scan->height, box, cover), kMaxSide / std::max(scan->width, scan->height));
  factor = std::min(factor, std::sqrt(canvas_budget / (scan->width * scan->height)));
  ImageSize size = scaled(scan->width, scan->height, factor);
  if (auto pixels = svg_drawing_pixels(*scan, size.width * size.height); !pixels) return std::nullopt;
  return address_of(rasterised_svg(text, size));
}

}  // namespace

std::string data_address(std::string_view type, std::string_view bytes) {
  std::string address = "data:";
  address += type;
  address += ";base64,";
  const std::size_t prefix = address.size();
  // What g_base64_encode_step may write at most, without line breaks.
  address.resize(prefix + (bytes.size() / 3 + 1) * 4 + 4);
  gint state = 0, save = 0;
  gsize written = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE,
                                       address.data() + prefix, &state, &save);
  written += g_base64_encode_close(FALSE, address.data() + prefix + written, &state, &save);
  address.resize(prefix + written);
  return address;
}

std::optional<std::string> embedded_image(std::string_view bytes, ImagePlace place, double scale) {
  const auto type = image_type_of(bytes);
  if (!type) return std::nullopt;
  const ImageSize box = box_of(place, scale);
  if (*type == "image/svg+xml") return embedded_svg(bytes, box, place.cover);
  if (*type == "image/webp") {
    auto shape = read_webp_shape(bytes);
    if (!shape) return std::nullopt;
    if (shape->animated) {
      // The animation decoder holds the canvas twice.
      const std::int64_t canvas = shape->width * shape->height;
      if (canvas > kMaxImagePixels / 2) return std::nullopt;
      const ImageSize canvas_size{shape->width, shape->height};
      return address_of(first_webp_frame(bytes, scaled(canvas_size, std::min(1.0, fit_factor(canvas_size, box, place.cover)))));
    }
  }
  if (!decoded_pixels(bytes)) return std::nullopt;
  auto size = raster_size(bytes);
  if (!size) return std::nullopt;
  const double factor = fit_factor(*size, box, place.cover);
  if (factor * kRescaleAbove >= 1) return data_address(*type, bytes);
  return address_of(scaled_raster(bytes, scaled(*size, factor)));
}

ImageSource asset_images(const std::filesystem::path& data_dir, double scale) {
  return [folder = assets_folder(data_dir), media = MediaStore(data_dir / "media"), scale](
             std::string_view src, ImagePlace place) -> std::optional<std::string> {
    if (src.starts_with("media:")) {
      auto bytes = media.read(src.substr(6));
      if (!bytes) return std::nullopt;
      return embedded_image(*bytes, place, scale);
    }
    if (!folder || !src.starts_with("asset:")) return std::nullopt;
    auto file = resolve_asset(*folder, src.substr(6));
    if (!file) return std::nullopt;
    auto bytes = platform::read_regular_file(*file, kMaxAssetBytes);
    if (!bytes) return std::nullopt;
    return embedded_image(*bytes, place, scale);
  };
}

}  // namespace vorel::engine_program
