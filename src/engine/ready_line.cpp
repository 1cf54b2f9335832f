/*
 * Recognises the ready line by trimming it, matching the fixed word and one space, and reading the
 * rest as a port. Trimming works on whole UTF-8 characters from both ends, so multi-byte spaces
 * are removed without splitting a character.
 */
#include "engine/ready_line.h"

#include <cstddef>

namespace vorel::engine {
namespace {

constexpr std::string_view kReadyWord = "VOREL_READY";

// Unicode White_Space, so that a line padded with any kind of space still counts.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; a byte that does not start a
// well-formed sequence counts as one non-space character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {first, 1};
  // Keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F, which leaves 3, and
  // two shifts by 6 give 0x3000, a space.
  char32_t c = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, length};
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decode_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Walks back to the lead byte of the last character, at most three steps, as no sequence is
    // longer than four bytes.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto [c, length] = decode_at(text, start);
    // A malformed ending decodes as one byte and may not reach the end of the text; trimming stops
    // there.
    if (start + length != text.size() || !is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace

std::optional<uint16_t> parse_ready_line(std::string_view line) {
  line = trim_white_space(line);
  // The size test comes before the index and also demands at least one character after the space.
  if (!line.starts_with(kReadyWord) || line.size() <= kReadyWord.size() + 1 ||
      line[kReadyWord.size()] != ' ')
    return std::nullopt;
  std::string_view digits = line.substr(kReadyWord.size() + 1);
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    // Checked at each digit, so the value never exceeds 655359 and a long run of digits cannot
    // overflow. Leading zeros pass: 08080 is 8080.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace vorel::engine
