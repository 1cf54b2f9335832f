#include "platform/utf8.h"

namespace vorel::platform {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    unsigned min = 0, cp = 0;
    if ((c & 0xe0) == 0xc0) extra = 1, min = 0x80, cp = c & 0x1fu;
    else if ((c & 0xf0) == 0xe0) extra = 2, min = 0x800, cp = c & 0x0fu;
    else if ((c & 0xf8) == 0xf0) extra = 3, min = 0x10000, cp = c & 0x07u;
    else return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace vorel::platform
