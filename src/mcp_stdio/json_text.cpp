#include "mcp_stdio/json_text.h"

#include <limits>

#include "json/checker.h"

namespace vorel::mcp_stdio {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> compact_json(std::string_view text) {
  // No tree is built here, so nesting costs nothing and is not limited. A byte-order mark is
  // allowed in front of the value but is not JSON text itself: AI apps' readers refuse it.
  json::Checker checker;
  if (auto checked = json::run_checker(text, checker, std::numeric_limits<std::size_t>::max()); !checked)
    return std::unexpected(checked.error());
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return strip_white_space(text);
}

}  // namespace vorel::mcp_stdio
