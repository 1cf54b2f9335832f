/*
 * Checks whether a link has one of two accepted forms, join or settings, and turns an accepted one
 * into a page address on the engine's loopback port. page_url and is_valid_link rest on the same
 * two checks, so a link is valid exactly when page_url gives an address for it. Length and
 * characters are checked before any of the link goes into an address.
 */
#include "shell/links/deep_link.h"

#include <vector>

#include "platform/percent.h"

namespace vorel::shell {

namespace {

constexpr std::string_view kJoinPrefix = "vorel://join/";
constexpr std::string_view kSettingsPrefix = "vorel://settings";
constexpr std::string_view kFocus = "focus=";
constexpr std::size_t kJoinLimit = 2048;
constexpr std::size_t kSettingsLimit = 256;
constexpr std::size_t kWordLimit = 48;  // a settings segment or focus value

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_word_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

bool is_fragment_char(char c) {
  return is_ascii_alnum(c) || std::string_view("-_=&%.:/~").find(c) != std::string_view::npos;
}

bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool is_word(std::string_view text) {
  return !text.empty() && text.size() <= kWordLimit && all_of(text, is_word_char);
}

// Empty parts are kept: "a/" gives "a" and "", and is_word then refuses the empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}


std::string engine_address(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

bool is_join_link(std::string_view link) {
  if (link.size() > kJoinLimit || !link.starts_with(kJoinPrefix)) return false;
  std::string_view rest = link.substr(kJoinPrefix.size());
  auto hash = rest.find('#');
  std::string_view id = rest.substr(0, hash);
  if (id.size() < 16 || id.size() > 64 || !all_of(id, is_word_char)) return false;
  // The fragment is optional and may be empty, since all_of holds for empty text.
  return hash == std::string_view::npos || all_of(rest.substr(hash + 1), is_fragment_char);
}

std::optional<std::string> settings_subpath(std::string_view link) {
  if (link.size() > kSettingsLimit || !link.starts_with(kSettingsPrefix)) return std::nullopt;
  std::string_view rest = link.substr(kSettingsPrefix.size());
  auto question = rest.find('?');
  std::string_view path = rest.substr(0, question);

  std::string subpath;
  if (!path.empty() && path != "/") {
    if (!path.starts_with('/')) return std::nullopt;
    auto segments = split(path.substr(1), '/');
    if (segments.size() > 2) return std::nullopt;
    for (auto segment : segments) {
      if (!is_word(segment)) return std::nullopt;
      subpath += "/";
      subpath += segment;
    }
  }
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    // One focus value is all a query may hold: "&" is not a word character, so "focus=a&b=c" is
    // refused. "/a/b?focus=c" comes out unchanged.
    if (!query.starts_with(kFocus) || !is_word(query.substr(kFocus.size()))) return std::nullopt;
    subpath += "?";
    subpath += query;
  }
  return subpath;
}

bool is_valid_link(std::string_view link) {
  return is_join_link(link) || settings_subpath(link).has_value();
}

std::optional<std::string> page_url(uint16_t port, std::string_view link) {
  // The whole link becomes one query value, so it is encoded; a bare "#" or "&" in it would end
  // that value early.
  if (is_join_link(link))
    return engine_address(port) + "/org/local/live/join?link=" + platform::percent_encode(link);
  if (auto subpath = settings_subpath(link))
    return engine_address(port) + "/org/local/settings" + *subpath;
  return std::nullopt;
}

}  // namespace vorel::shell
