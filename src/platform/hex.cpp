/*
 * Turns bytes into text through a digit table; random_hex fills a buffer from the OS source and
 * sends it through the same conversion.
 */
#include "platform/hex.h"

#include <vector>

#include "platform/random.h"

namespace vorel::platform {

std::string hex_lower(std::span<const unsigned char> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half comes first: 0x3f gives "3", then "f".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::string hex_lower(std::span<const std::byte> bytes) {
  return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string random_hex(std::size_t byte_count) {
  std::vector<std::byte> bytes(byte_count);
  os_random(bytes);
  return hex_lower(bytes);
}

}  // namespace vorel::platform
