// UTF-8 validity, for the text that comes from outside (pipes, sockets, files).
#pragma once

#include <string_view>

namespace vorel::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace vorel::platform
