/*
 * Runs the nlohmann parser with a callback that sees each key as it is read, because the finished
 * value no longer shows that a key came twice. A duplicate leaves the parser as an exception,
 * which is turned into error text like the parser's own.
 */
#include "ota/manifest/strict_json.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace vorel::ota::manifest {

namespace {

using nlohmann::json;

struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

std::expected<json, std::string> parse_strict_json(std::string_view text) {
  // One set of seen keys per object that is open at the moment.
  std::vector<std::set<std::string>> open_objects;
  auto check_keys = [&open_objects](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // The last set belongs to the innermost open object, so {"a":{"a":1}} passes and
        // {"a":1,"a":2} does not.
        if (!open_objects.back().insert(key).second)
          throw DuplicateKey("duplicate key " + json(key).dump());
        break;
      }
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    // False would drop the value from the result.
    return true;
  };
  try {
    return json::parse(text, check_keys);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

}  // namespace vorel::ota::manifest
