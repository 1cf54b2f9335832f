/*
 * Checks and repairs UTF-8 by walking the bytes one sequence at a time. A shared decoder measures
 * the sequence at the current position; the strict check stops at its first zero, while the lossy
 * copy writes a replacement and goes on. Paths take the lossy route.
 */
#include "platform/utf8.h"

namespace vorel::platform {

namespace {

// The length of the valid sequence at p, or 0 when the byte there cannot start one.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  int extra = 0;
  unsigned min = 0, cp = 0;
  if ((c & 0xe0) == 0xc0) extra = 1, min = 0x80, cp = c & 0x1fu;
  else if ((c & 0xf0) == 0xe0) extra = 2, min = 0x800, cp = c & 0x0fu;
  else if ((c & 0xf8) == 0xf0) extra = 3, min = 0x10000, cp = c & 0x07u;
  else return 0;
  // The lead byte counts too: with extra = 2, three bytes must remain, so a cut-off tail returns 0
  // before any read past the end.
  if (end - p <= extra) return 0;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3fu);
  }
  // C0 80 decodes to 0, below min 0x80, so it is refused as overlong.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return static_cast<std::size_t>(extra) + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (const auto* p = begin; p < end;) {
    const std::size_t length = sequence_length(p, end);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping just one byte lets the next character survive: E2 41 gives U+FFFD, then A.
      ++p;
    } else {
      out.append(text.substr(static_cast<std::size_t>(p - begin), length));
      p += length;
    }
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace vorel::platform
