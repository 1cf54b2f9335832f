// Reading JSON that comes from outside (files other programs write, network answers, lines
// from other processes) without letting its shape hurt the reader: the whole byte range is
// one value, a NUL byte is an error wherever it is, and nesting is bounded before any tree
// is built, so deep input can neither overflow the stack nor cost more than a small multiple
// of its size.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorel::json {

// Deeper than any file or message we read; deep enough to be harmless to every recursive
// walk of a tree (copy, dump, compare).
inline constexpr std::size_t kMaxDepth = 128;

struct ReadRules {
  std::size_t max_depth = kMaxDepth;
  bool refuse_duplicate_keys = false;  // a key given twice in one object, at any depth
};

// Checks that `text` is exactly one JSON value, white space allowed around it, without
// building it. The error names the problem and ends with " at line L column C".
std::expected<void, std::string> check_json(std::string_view text, ReadRules rules = {});

// The same check, then the value as a tree.
std::expected<nlohmann::json, std::string> read_json(std::string_view text, ReadRules rules = {});
std::expected<nlohmann::ordered_json, std::string> read_ordered_json(std::string_view text,
                                                                     ReadRules rules = {});

// An excerpt of outside text for an error message: at most `limit` bytes, cut on a UTF-8
// boundary, with "…" when something was left off. Bytes that are not UTF-8 stay as they are:
// whoever writes the message out must still replace them (see `quote`).
std::string excerpt(std::string_view text, std::size_t limit = 80);

// Any bytes as a JSON string (with its quotes); bytes that are not UTF-8 become U+FFFD.
std::string quote(std::string_view text);

}  // namespace vorel::json
