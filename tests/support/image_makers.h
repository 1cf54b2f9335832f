// Hostile and large images, each made in code: the bytes of a WebP animation written chunk by
// chunk, SVG text, photos encoded by gdk-pixbuf. Shared by the tests that count images in
// process and through the engine's drawing workers.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace vorel::test {

inline std::string little_endian(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

inline std::string riff_chunk(std::string_view kind, std::string_view payload) {
  std::string chunk(kind);
  chunk += little_endian(static_cast<std::uint32_t>(payload.size()), 4);
  chunk += payload;
  if (payload.size() % 2) chunk += '\0';
  return chunk;
}

// An animation of `frames` frames of one red pixel on a `side` x `side` canvas: 96 KiB for
// 2,000 frames, which gdk-pixbuf's loader would decode into 2,000 whole canvases.
inline std::string animated_webp(std::uint32_t side, int frames) {
  const std::uint8_t red[4] = {255, 0, 0, 255};
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(red, 1, 1, 4, &encoded);
  const std::string pixel = std::string(reinterpret_cast<const char*>(encoded), size).substr(12);  // its VP8L chunk
  WebPFree(encoded);
  std::string body = "WEBP";
  std::string canvas("\x02\0\0\0", 4);  // the animation flag
  canvas += little_endian(side - 1, 3);
  canvas += little_endian(side - 1, 3);
  body += riff_chunk("VP8X", canvas);
  body += riff_chunk("ANIM", std::string(6, '\0'));
  std::string frame(12, '\0');  // at 0, 0, one pixel
  frame += little_endian(100, 3);            // 100 ms
  frame += '\0';
  frame += pixel;
  for (int i = 0; i < frames; ++i) body += riff_chunk("ANMF", frame);
  std::string file = "RIFF";
  file += little_endian(static_cast<std::uint32_t>(body.size()), 4);
  return file + body;
}

inline std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

inline std::string base64_decoded(const std::string& text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return out;
}

inline const std::string kSvgOpen = R"svg(<svg xmlns="http://www.w3.org/2000/svg" )svg";

// An SVG of `side` pixels showing `inner` (an image's bytes) over its whole size.
inline std::string svg_showing(int side, std::string_view type, std::string_view inner) {
  const std::string size = std::to_string(side);
  return kSvgOpen + "width=\"" + size + "\" height=\"" + size + "\"><image width=\"" + size + "\" height=\"" + size +
         "\" href=\"data:" + std::string(type) + ";base64," + base64(inner) + "\"/></svg>";
}

// SVG documents inside one another, each declaring `side` pixels on a side.
inline std::string nested_svgs(int side, int levels) {
  std::string svg = kSvgOpen + "width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
                    "\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
  for (int i = 0; i < levels; ++i) svg = svg_showing(side, "image/svg+xml", svg);
  return svg;
}

// An SVG of `side` pixels covered by a Gaussian blur of `deviation`.
inline std::string blurred_svg(int side, std::string_view deviation) {
  const std::string size = std::to_string(side);
  return kSvgOpen + "width=\"" + size + "\" height=\"" + size + "\"><filter id=\"f\"><feGaussianBlur stdDeviation=\"" +
         std::string(deviation) + "\"/></filter><rect width=\"" + size + "\" height=\"" + size +
         "\" fill=\"red\" filter=\"url(#f)\"/></svg>";
}

// A 100 x 100 SVG filled with blue tiles of 2 x 2.
inline const std::string kTiledSvg =
    kSvgOpen + R"svg(viewBox="0 0 100 100"><pattern id="p" width="2" height="2" patternUnits="userSpaceOnUse"><rect width="2" height="2" fill="#0000ff"/></pattern><rect width="100" height="100" fill="url(#p)"/></svg>)svg";

// `side` x `side` pixels of reddish noise (RGB), the same each time.
inline std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> noisy_pixels(int side) {
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side), g_object_unref);
  std::mt19937 random(7);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      guchar* pixel = pixels + y * stride + x * 3;
      pixel[0] = static_cast<guchar>(200 + random() % 56);
      pixel[1] = static_cast<guchar>(random() % 56);
      pixel[2] = static_cast<guchar>(random() % 56);
    }
  }
  return pixbuf;
}

// A `side` x `side` JPEG of reddish noise at full quality: about 8 MB for 2600 pixels.
inline std::string noisy_photo(int side) {
  auto pixbuf = noisy_pixels(side);
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "jpeg", nullptr, "quality", "100", nullptr));
  std::string jpeg(buffer, length);
  g_free(buffer);
  return jpeg;
}

// A PNG of `width` x `height` opaque pixels of `fill` (0xRRGGBB), with `boxes` painted over it.
struct PaintedBox {
  int x, y, width, height;
  std::uint32_t colour;  // 0xRRGGBB
};
inline std::string painted_png(int width, int height, std::uint32_t fill, std::initializer_list<PaintedBox> boxes = {}) {
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height),
                                                               g_object_unref);
  gdk_pixbuf_fill(pixbuf.get(), fill << 8 | 0xff);
  for (const PaintedBox& box : boxes) {
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> part(
        gdk_pixbuf_new_subpixbuf(pixbuf.get(), box.x, box.y, box.width, box.height), g_object_unref);
    gdk_pixbuf_fill(part.get(), box.colour << 8 | 0xff);
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// A PNG of one colour (0xRRGGBB).
inline std::string solid_png(int width, int height, std::uint32_t rgb) { return painted_png(width, height, rgb); }

// The colour (0xRRGGBB) at `x`, `y` of a PNG, or nothing when it cannot be decoded or is smaller.
inline std::optional<std::uint32_t> png_pixel(std::string_view png, int x, int y) {
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr))
    return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || x >= gdk_pixbuf_get_width(pixbuf) || y >= gdk_pixbuf_get_height(pixbuf)) return std::nullopt;
  const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                        x * gdk_pixbuf_get_n_channels(pixbuf);
  return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
}

}  // namespace vorel::test
