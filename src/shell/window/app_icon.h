// The application icon: a 256 x 256 8-bit RGBA PNG (assets/vorel-icon.png) compiled into
// the module, decoded at start-up for the window and the taskbar.
#pragma once

#include <cstddef>
#include <span>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vorel::shell {

std::span<const unsigned char> app_icon_png();

// The decoded icon (the caller owns the reference), or nullptr when the bytes do not decode
// to pixels of 8-bit RGBA: the window then keeps the toolkit's default icon.
GdkPixbuf* decode_app_icon(std::span<const unsigned char> png = app_icon_png());

}  // namespace vorel::shell
