#include "render/design_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "platform/files.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

// The width and height in an image's header, as gdk-pixbuf (which decodes it when the design
// is drawn) reads them, without decoding the pixels: the loader is fed until it knows the
// size and is then told to stop, the way gdk_pixbuf_get_file_info does it.
struct PixelSize {
  int width = 0, height = 0;
};

void size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer size) {
  *static_cast<PixelSize*>(size) = {width, height};
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::optional<std::int64_t> raster_pixels(std::string_view bytes) {
  PixelSize size;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(size_prepared), &size);
  constexpr std::size_t kStep = 4096;
  for (std::size_t at = 0; at < bytes.size() && size.width <= 0; at += kStep) {
    const auto step = std::min(kStep, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), step, nullptr)) break;
  }
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return std::int64_t{size.width} * size.height;
}

}  // namespace

std::string data_address(std::string_view type, std::string_view bytes) {
  std::string address = "data:" + std::string(type) + ";base64,";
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

ImageSource asset_images(const std::filesystem::path& data_dir) {
  return [folder = assets_folder(data_dir)](std::string_view src) -> std::optional<std::string> {
    if (!folder || !src.starts_with("asset:")) return std::nullopt;
    auto file = resolve_asset(*folder, src.substr(6));
    if (!file) return std::nullopt;
    auto bytes = platform::read_regular_file(*file, kMaxAssetBytes);
    if (!bytes) return std::nullopt;
    auto type = image_type_of(*bytes);
    if (!type) return std::nullopt;
    if (*type != "image/svg+xml") {
      auto pixels = raster_pixels(*bytes);
      if (!pixels || *pixels > kMaxImagePixels) return std::nullopt;
    }
    return data_address(*type, *bytes);
  };
}

}  // namespace vorel::engine_program
