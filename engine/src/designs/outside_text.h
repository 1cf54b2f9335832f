// Checks for text that other sites wrote: addresses and names that end up in the page and
// in design files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel::engine_program {

inline constexpr std::size_t kMaxAddressBytes = 2048;

// An absolute https address of at most 2048 bytes of UTF-8 without control characters
// (C0, DEL, C1): nothing that could be a script address, break a line or a file.
bool is_https_address(std::string_view text);

// The text without spaces, tabs, CR and LF at either end.
std::string_view trimmed(std::string_view text);

// At most `limit` bytes of the text, cut before a UTF-8 sequence that would not fit whole.
std::string cut_utf8(std::string_view text, std::size_t limit);

}  // namespace vorel::engine_program
