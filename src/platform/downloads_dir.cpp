/*
 * Parses user-dirs text without touching the disk: each line is trimmed, matched against the key,
 * unquoted and turned into a path. A line that fails a step is skipped, so a bad later entry
 * leaves an earlier good one standing.
 */
#include "platform/downloads_dir.h"

#include <string>

namespace vorel::platform {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The quoted value with its shell escapes (\" \\ \$ \`) undone; nothing when unquoted.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The character after a backslash is taken as it is, whichever it is: a\$b gives a$b. A
    // backslash with nothing after it stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::optional<std::filesystem::path> entry_path(std::string_view value,
                                                const std::filesystem::path& home) {
  auto text = unquote(value);
  if (!text) return std::nullopt;
  if (*text == "$HOME") return home;
  // The slash goes too, since appending a path that starts with one would replace home.
  if (text->starts_with("$HOME/")) return home / text->substr(6);
  if (text->starts_with("/")) return std::filesystem::path(*text);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_download_dir(std::string_view text,
                                                      const std::filesystem::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    // The last line may lack a newline; npos + 1 would wrap to 0 and repeat it forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(key)) continue;
    if (auto path = entry_path(trim(line.substr(key.size())), home)) found = path;
  }
  return found;
}

}  // namespace vorel::platform
