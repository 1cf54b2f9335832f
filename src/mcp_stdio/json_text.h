// JSON as text: checking that a body is one JSON value and writing it compact without
// touching its numbers, strings or key order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vorel::mcp_stdio {

// The text without the white space between tokens, when it is exactly one JSON value
// (white space around it allowed). Numbers and strings are kept byte for byte, object keys
// in the order they came. The error names the problem and ends with
// " at line L column C".
std::expected<std::string, std::string> compact_json(std::string_view text);

}  // namespace vorel::mcp_stdio
