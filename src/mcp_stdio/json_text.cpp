#include "mcp_stdio/json_text.h"

#include <nlohmann/json.hpp>

namespace vorel::mcp_stdio {
namespace {

using Json = nlohmann::json;

// Takes every event and keeps only the first error, with where it happened. No values are
// built: the text itself is what gets written out.
class Checker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    position_ = position;
    problem_ = e.what();
    return false;
  }

  // nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1,
  // column 2: <problem>"; keep the problem and put the place at the end.
  std::string message(std::string_view text) const {
    auto colon = problem_.find("]");
    std::string problem = problem_.substr(colon == std::string::npos ? 0 : colon + 2);
    if (auto at = problem.find(": "); problem.starts_with("parse error") && at != std::string::npos)
      problem = problem.substr(at + 2);
    std::size_t line = 1, column = 0;
    const std::size_t end = std::min(position_, text.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

 private:
  std::size_t position_ = 0;
  std::string problem_;
};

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
  Checker checker;
  if (Json::sax_parse(text, &checker)) return strip_white_space(text);
  return std::unexpected(checker.message(text));
}

}  // namespace vorel::mcp_stdio
