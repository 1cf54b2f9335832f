#pragma once

#include <string_view>

namespace vorel::engine_program {

// Whether an Authorization header value is exactly "Bearer " + token. The time taken depends
// only on the length of the value offered: every byte is compared, and neither the position
// of the first difference nor the length of the token shows.
bool bearer_matches(std::string_view header_value, std::string_view token);

}  // namespace vorel::engine_program
