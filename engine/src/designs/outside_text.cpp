/*
 * Text from outside is judged or shortened byte by byte here, working on views and copying only in
 * the cut.
 */
#include "designs/outside_text.h"

#include "platform/utf8.h"

namespace vorel::engine_program {

bool is_https_address(std::string_view text) {
  // A size of 8 is the bare scheme, so at least one byte must follow it.
  if (!text.starts_with("https://") || text.size() == 8 || text.size() > kMaxAddressBytes) return false;
  if (!platform::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Steps back over continuation bytes: for 61 C3 A9 and limit 2, text[2] is A9, so cut falls to 1
  // and only 61 stays.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace vorel::engine_program
