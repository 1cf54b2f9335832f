#include "json/read.h"

#include "json/checker.h"
#include "platform/utf8.h"

namespace vorel::json {
namespace {

// "problem at line L column C" for the byte at `position` (columns count bytes from 1).
std::string with_place(const std::string& problem, std::string_view text, std::size_t position) {
  std::size_t line = 1, column = 1;
  const std::size_t end = std::min(position, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The byte-level rules, in one pass that builds nothing: no NUL byte anywhere (the
// reader would take it for the end of the text and ignore what follows), and brackets no
// deeper than `max_depth` outside strings.
std::expected<void, std::string> check_bytes(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return std::unexpected(with_place("a NUL byte", text, i));
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        return std::unexpected(with_place("nesting deeper than " + std::to_string(max_depth) + " levels", text, i));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// The reader's events over text that passed check_bytes; the error is the checker's.
std::expected<void, std::string> run_events(std::string_view text, Checker& checker) {
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &checker)) return {};
  return std::unexpected(checker.message(text));
}

// Once the bytes are checked, the tree is built in one pass; the event pass runs first only
// to look for duplicate keys, and otherwise only to name the fault of text that failed.
template <typename Json>
std::expected<Json, std::string> read_as(std::string_view text, ReadRules rules) {
  if (auto bytes = check_bytes(text, rules.max_depth); !bytes) return std::unexpected(bytes.error());
  Checker checker(rules);
  if (rules.refuse_duplicate_keys)
    if (auto checked = run_events(text, checker); !checked) return std::unexpected(checked.error());
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  if (auto checked = run_events(text, checker); !checked) return std::unexpected(checked.error());
  return std::unexpected(std::string("not JSON"));  // both passes use one parser: not reached
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool Checker::start_object(std::size_t) {
  open_.emplace_back();
  key_.clear();
  return true;
}

bool Checker::key(string_t& key) {
  if (rules_.refuse_duplicate_keys && !open_.back().insert(key).second)
    return refuse("duplicate key " + quote(excerpt(key)));
  key_ = key;
  return true;
}

bool Checker::end_object() {
  open_.pop_back();
  key_.clear();
  return true;
}

bool Checker::start_array(std::size_t) {
  open_.emplace_back();
  key_.clear();
  return true;
}

bool Checker::end_array() { return end_object(); }

bool Checker::parse_error(std::size_t position, const std::string& last_token,
                          const nlohmann::detail::exception& e) {
  // nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1,
  // column 2: syntax error while parsing value - invalid literal; last read: '<token>'".
  // Keep the problem, cut a long token that it quotes, and put the place at the end.
  std::string problem = e.what();
  if (auto bracket = problem.find("] "); bracket != std::string::npos) problem.erase(0, bracket + 2);
  if (auto colon = problem.find(": "); problem.starts_with("parse error") && colon != std::string::npos)
    problem.erase(0, colon + 2);
  if (const std::string cut = excerpt(last_token); cut.size() < last_token.size())
    if (auto at = problem.find(last_token); at != std::string::npos) problem.replace(at, last_token.size(), cut);
  problem_ = std::move(problem);
  has_position_ = true;
  // The reader counts the offending byte as read: its place is one before.
  position_ = position > 0 ? position - 1 : 0;
  return false;
}

bool Checker::refuse(std::string problem) {
  problem_ = std::move(problem);
  return false;
}

std::string Checker::message(std::string_view text) const {
  // The reader quotes what it read, which may be any bytes: the message is always text.
  const std::string problem = platform::utf8_lossy(problem_);
  if (!has_position_) return problem;
  return with_place(problem, text, position_);
}

std::expected<void, std::string> run_checker(std::string_view text, Checker& checker, std::size_t max_depth) {
  if (auto bytes = check_bytes(text, max_depth); !bytes) return bytes;
  return run_events(text, checker);
}

std::expected<void, std::string> check_json(std::string_view text, ReadRules rules) {
  Checker checker(rules);
  return run_checker(text, checker, rules.max_depth);
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text, ReadRules rules) {
  return read_as<nlohmann::json>(text, rules);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json(std::string_view text, ReadRules rules) {
  return read_as<nlohmann::ordered_json>(text, rules);
}

std::string excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorel::json
