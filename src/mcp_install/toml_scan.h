// Internal to mcp_install. Where the statements of a TOML text sit, byte by byte, so that
// an edit can touch exactly the bytes of one entry and leave the rest of the file alone.
// The reader (toml++) says what the document means; this says where it is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::mcp_install::toml_scan {

using KeyPath = std::vector<std::string>;  // key parts, quotes and escapes resolved

struct Statement {
  enum class Kind { Table, ArrayTable, KeyValue };
  Kind kind = Kind::KeyValue;
  KeyPath key;    // the header's path, or the pair's (possibly dotted) key
  KeyPath table;  // a pair's enclosing header path (empty at the top level)
  std::size_t begin = 0;        // start of the line the statement starts on
  std::size_t value_begin = 0;  // a pair's value: its first byte
  std::size_t value_end = 0;    // and one past its last byte
  std::size_t end = 0;          // one past the line break ending its last line, or text end

  // The pair's full path (table + key), or the header's path.
  KeyPath path() const;
};

// The headers and key/value pairs in order. Only for text that the reader accepted:
// malformed text gives some split of it, never a crash.
std::vector<Statement> scan(std::string_view text);

// The pairs of an inline table whose value occupies [value_begin, value_end).
struct InlinePair {
  KeyPath key;
  std::size_t begin = 0;      // the key's first byte
  std::size_t value_end = 0;  // one past the value's last byte
};
std::vector<InlinePair> inline_pairs(std::string_view text, std::size_t value_begin,
                                     std::size_t value_end);

// A TOML basic string holding exactly `value` (valid UTF-8): quotes, backslashes and
// control characters escaped, everything else as it is.
std::string quote(std::string_view value);

// True when `path` starts with every part of `prefix`.
bool starts_with(const KeyPath& path, const KeyPath& prefix);

}  // namespace vorel::mcp_install::toml_scan
