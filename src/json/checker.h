// The event handler behind check_json, open to readers that want a few values out of a
// document without building the rest of it (the update envelope keeps two strings).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace vorel::json {

class Checker : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Checker(ReadRules rules = {}) : rules_(rules) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override;
  bool key(string_t& key) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& e) override;

  // Why the parse stopped, for a parse that returned false.
  std::string message(std::string_view text) const;

 protected:
  // Objects and arrays open around the current event (0 for the top-level value).
  std::size_t depth() const { return open_.size(); }
  // The key of the value now being read, when it sits directly in an object.
  const std::string& current_key() const { return key_; }
  // Ends the parse with a problem of the caller's own (no position is known for it).
  bool refuse(std::string problem);

 private:
  ReadRules rules_;
  std::vector<std::set<std::string>> open_;  // one set of seen keys per open object; empty for arrays
  std::string key_;
  bool has_position_ = false;
  std::size_t position_ = 0;
  std::string problem_;
};

// Runs `checker` over the whole of `text` after the byte-level checks (NUL bytes, depth).
std::expected<void, std::string> run_checker(std::string_view text, Checker& checker,
                                             std::size_t max_depth = kMaxDepth);

}  // namespace vorel::json
