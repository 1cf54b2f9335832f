/*
 * Exposes the embedded PNG bytes and decodes them through a GdkPixbufLoader, keeping the result
 * only when it is 8-bit with four channels including alpha.
 */
#include "shell/window/app_icon.h"

namespace vorel::shell {

extern const unsigned char kAppIconPng[];
extern const std::size_t kAppIconPngSize;

std::span<const unsigned char> app_icon_png() { return {kAppIconPng, kAppIconPngSize}; }

GdkPixbuf* decode_app_icon(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this pixbuf; the extra reference taken below is what keeps the icon alive
    // once the loader is released.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (decoded && gdk_pixbuf_get_has_alpha(decoded) && gdk_pixbuf_get_n_channels(decoded) == 4 &&
        gdk_pixbuf_get_bits_per_sample(decoded) == 8)
      icon = GDK_PIXBUF(g_object_ref(decoded));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace vorel::shell
