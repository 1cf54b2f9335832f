// UTF-8 validity, for the text that comes from outside (pipes, sockets, files).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start or belong to a valid sequence replaced by
// U+FFFD, one replacement per bad byte; valid text comes back unchanged.
std::string utf8_lossy(std::string_view text);

// A path as UTF-8 text, for messages and comparisons; what cannot be UTF-8 is replaced.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vorel::platform
