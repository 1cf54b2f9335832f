// Percent-encoding of one step of an address (RFC 3986): letters, digits and "-._~" stay,
// every other byte becomes %XX with upper-case digits, so a "/", "?", "#" or blank in a name
// or a query never ends the step. Also the ext-value of a filename* parameter (RFC 5987).
#pragma once

#include <string>
#include <string_view>

namespace vorel::platform {

std::string percent_encode(std::string_view text);

}  // namespace vorel::platform
