/*
 * Walks the message once from separator to separator, copying the pieces that are not web
 * addresses.
 */
#include "ota/mod/page_text.h"

namespace vorel::ota::mod {

std::string page_error_text(std::string_view message) {
  constexpr std::string_view kSeparator = ": ";
  std::string kept;
  bool any = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find(kSeparator, start);
    const std::string_view piece = message.substr(start, end == std::string_view::npos ? end : end - start);
    if (!piece.starts_with("http://") && !piece.starts_with("https://")) {
      if (any) kept += kSeparator;
      kept += piece;
      any = true;
    }
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  // The flag is needed because a kept piece may itself be empty: ": x" keeps its separator only
  // since the empty first piece counts.
  return any ? kept : std::string(message);
}

}  // namespace vorel::ota::mod
