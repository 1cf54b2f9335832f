// The application icon compiled into the module, and what happens to one that is not RGBA.
#include <gtest/gtest.h>

#include <vector>

#include "shell/window/app_icon.h"

namespace vorel::shell {
namespace {

TEST(AppIcon, TheEmbeddedIconIs256SquareRgba) {
  auto png = app_icon_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  GdkPixbuf* icon = decode_app_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  // Drawn with transparent corners and an opaque middle.
  const guchar* pixels = gdk_pixbuf_get_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  EXPECT_EQ(pixels[3], 0);
  EXPECT_EQ(pixels[128 * stride + 128 * 4 + 3], 255);
  g_object_unref(icon);
}

TEST(AppIcon, AnImageWithoutAlphaOrNotAnImageGivesNoIcon) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
  gdk_pixbuf_fill(rgb, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "png", nullptr, nullptr));
  g_object_unref(rgb);
  EXPECT_EQ(decode_app_icon({reinterpret_cast<const unsigned char*>(buffer), size}), nullptr);
  g_free(buffer);

  const std::vector<unsigned char> garbage(300, 0x5a);
  EXPECT_EQ(decode_app_icon(garbage), nullptr);
  EXPECT_EQ(decode_app_icon({}), nullptr);
}

}  // namespace
}  // namespace vorel::shell
