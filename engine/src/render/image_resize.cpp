/*
 * Decodes an image or draws an SVG at a wanted size, and encodes the result in memory. The two
 * raster paths meet in a GdkPixbuf: at_size corrects its size where the decoder gave another, and
 * encoded picks JPEG or PNG. The SVG path goes through a cairo surface instead and always ends in
 * a PNG. A failure comes back as an empty optional, without a reason. Decoders, pixbufs and
 * surfaces are held in smart pointers, so the early returns free them.
 */
#include "render/image_resize.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <webp/demux.h>

#include <memory>

#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// Runs while the loader is being fed, after the header is read and before the pixels are decoded,
// which is when a loader takes a wanted size.
void size_prepared(GdkPixbufLoader* loader, gint, gint, gpointer size) {
  const auto* wanted = static_cast<const ImageSize*>(size);
  gdk_pixbuf_loader_set_size(loader, static_cast<int>(wanted->width), static_cast<int>(wanted->height));
}

// `pixbuf` at exactly `size` (loaders may decode at another size, GIF's at its own).
Pixbuf at_size(Pixbuf pixbuf, ImageSize size) {
  if (gdk_pixbuf_get_width(pixbuf.get()) == size.width && gdk_pixbuf_get_height(pixbuf.get()) == size.height)
    return pixbuf;
  return Pixbuf(gdk_pixbuf_scale_simple(pixbuf.get(), static_cast<int>(size.width), static_cast<int>(size.height),
                                        GDK_INTERP_BILINEAR));
}

std::optional<EncodedImage> encoded(GdkPixbuf* pixbuf, bool photo) {
  gchar* buffer = nullptr;
  gsize length = 0;
  // JPEG has no alpha channel, so a picture with one becomes a PNG even when it is asked for as a
  // photo.
  const bool jpeg = photo && !gdk_pixbuf_get_has_alpha(pixbuf);
  const gboolean saved = jpeg ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", nullptr, "quality", "90", nullptr)
                              : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  if (!saved) return std::nullopt;
  EncodedImage image{jpeg ? "image/jpeg" : "image/png", std::string(buffer, length)};
  g_free(buffer);
  return image;
}

// cairo hands over the PNG in pieces, so a call adds to the string rather than replacing it.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<EncodedImage> scaled_raster(std::string_view bytes, ImageSize size) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_prepared), &size);
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // A photo cut short still has the rows that arrived, as when librsvg decodes it.
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return std::nullopt;
  // The loader keeps ownership of the pixbuf it returns. The reference added here is the one that
  // Pixbuf gives up, and it keeps the pixels once the loader is gone.
  Pixbuf pixbuf = at_size(Pixbuf(GDK_PIXBUF(g_object_ref(decoded))), size);
  if (!pixbuf) return std::nullopt;
  return encoded(pixbuf.get(), image_type_of(bytes) == "image/jpeg");
}

std::optional<EncodedImage> first_webp_frame(std::string_view bytes, ImageSize size) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  // RGBA without premultiplied alpha is the layout that the pixbuf below is told to expect.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                              WebPAnimDecoderDelete);
  WebPAnimInfo info;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
    return std::nullopt;
  const int width = static_cast<int>(info.canvas_width), height = static_cast<int>(info.canvas_height);
  // The canvas stays the decoder's: the pixbuf only points at it until it is scaled or copied.
  Pixbuf frame(gdk_pixbuf_new_from_data(canvas, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr));
  // When the canvas already has the wanted size, the result is still the decoder's memory and
  // encoded reads it there. The decoder is declared first, so it is destroyed after the pixbuf.
  Pixbuf pixbuf = at_size(std::move(frame), size);
  if (!pixbuf) return std::nullopt;
  return encoded(pixbuf.get(), false);
}

std::optional<EncodedImage> rasterised_svg(std::string_view svg, ImageSize size) {
  std::unique_ptr<RsvgHandle, Unref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr));
  if (!handle) return std::nullopt;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height)),
      cairo_surface_destroy);
  // cairo answers a failed creation with a surface in an error state, not with null, so the status
  // is what tells.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  const RsvgRectangle viewport{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
  if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport, nullptr)) return std::nullopt;
  context.reset();
  EncodedImage image{"image/png", {}};
  if (cairo_surface_write_to_png_stream(surface.get(), append_png, &image.bytes) != CAIRO_STATUS_SUCCESS)
    return std::nullopt;
  return image;
}

}  // namespace vorel::engine_program
