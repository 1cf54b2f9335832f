// Percent-encoding: the bytes that a use may not hold as they are become %XX, with upper-case
// hex digits; the rest stays.
#pragma once

#include <string>
#include <string_view>

namespace vorel::platform {

// One step of an address (RFC 3986): letters, digits and "-._~" stay, every other byte is
// encoded, so a "/", "?", "#" or blank in a name or a query never ends the step. Also the
// ext-value of a filename* parameter (RFC 5987).
std::string percent_encode(std::string_view text);

// Printable ASCII stays but for the blank and "%": a text shown in a line whose fields are
// split by blanks (a request's path in a log) can never break the line in two or shift its
// fields, and reads back without loss.
std::string percent_encode_unprintable(std::string_view text);

}  // namespace vorel::platform
