// Standard base64 (RFC 4648 section 4) with "=" padding, read canonically: exactly one
// text decodes to given bytes, so a signature cannot be re-spelled (no missing padding,
// no non-zero unused bits, no whitespace, nothing after the padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorel::ota::manifest {

std::string encode_base64(std::string_view bytes);

// The bytes, or nothing when the text is not the canonical encoding of any bytes.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vorel::ota::manifest
