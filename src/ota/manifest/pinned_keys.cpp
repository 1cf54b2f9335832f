/*
 * Turns the text of pinned keys into a list of Ed25519 public keys in one pass over its lines. A
 * line that is neither blank nor a comment goes through hex decoding, a length check and a curve
 * check. The first bad line ends the parse with its error, so a caller gets the whole list or none
 * of it.
 */
#include "ota/manifest/pinned_keys.h"

#include <optional>

namespace vorel::ota::manifest {

namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, high digit first: "a7" gives 10 * 16 + 7 = 167. Empty text decodes to
// an empty string, not to a failure, so the length is for the caller to check.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The line must come in trimmed: after a trailing blank the last word would be empty and fail the
// length check.
std::expected<PublicKey, std::string> read_key_line(std::string_view line) {
  std::string_view word = line.substr(line.find_last_of(kBlanks) + 1);  // npos + 1 == 0
  auto bytes = decode_hex(word);
  if (!bytes) return std::unexpected("key is not hex: " + std::string(line));
  if (bytes->size() != 32) return std::unexpected("key is not 32 bytes: " + std::string(line));
  PublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*bytes)[i]);
  if (!is_curve_point(key))
    return std::unexpected(std::string("key is not a valid point: the 32 bytes do not decode to a "
                                       "point of the Ed25519 curve"));
  return key;
}

}  // namespace

std::expected<PinnedKeys, std::string> parse_pinned_keys(std::string_view text) {
  PinnedKeys keys;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moving past the line before judging it lets the continue below go on to the next one; a last
    // line without a line feed leaves text empty.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    auto key = read_key_line(line);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }
  if (keys.empty()) return std::unexpected("no key pinned");
  return keys;
}

}  // namespace vorel::ota::manifest
