/*
 * Both encoders run the same loop and differ only in the predicate that says which bytes stay.
 */
#include "platform/percent.h"

namespace vorel::platform {
namespace {

template <typename Keep>
std::string encode_all_but(std::string_view text, Keep keep) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Unsigned, so that both table indexes stay within 0 to 15: 0xC3 gives 12 and 3, hence %C3. A
  // negative char would index before the table.
  for (unsigned char c : text) {
    if (keep(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 15];
    }
  }
  return encoded;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  return encode_all_but(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

std::string percent_encode_unprintable(std::string_view text) {
  return encode_all_but(text, [](unsigned char c) { return c > 0x20 && c < 0x7f && c != '%'; });
}

}  // namespace vorel::platform
