#include "ota/manifest/base64.h"

#include <sodium.h>

namespace vorel::ota::manifest {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
}

std::string encode_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kVariant);
  text.pop_back();  // the terminating NUL that the library writes
  return text;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, kVariant) != 0)
    return std::nullopt;
  bytes.resize(length);
  // The library already insists on padding and zero trailing bits; encoding again and
  // comparing makes "exactly one spelling" hold whatever the library version.
  if (encode_base64(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace vorel::ota::manifest
