/*
 * Turns a component's record into JSON text and back. Reading narrows step by step, from size to
 * bytes to JSON object to three strings to a known status, and the first step that fails ends it
 * with nothing. Writing goes the other way and reports failure as text instead. Both sides take
 * the status words from status_word, so what is written can be read back.
 */
#include "ota/store/meta.h"

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "platform/files.h"

namespace vorel::ota::store {
namespace {

using Json = nlohmann::ordered_json;

// meta.json is under a hundred bytes; a file this large is not one, and reading it whole
// would only cost memory.
constexpr std::uintmax_t kMaxMetaBytes = 1u << 20;

// Tries each listed status against status_word, so a new status must be added to this list too, or
// its records will not read.
std::optional<Status> status_from(std::string_view word) {
  for (Status status : {Status::Staged, Status::Confirmed, Status::Bad})
    if (status_word(status) == word) return status;
  return std::nullopt;
}

// The type is checked before `get`, which would throw on a number or null.
std::optional<std::string> string_at(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string_view layer_word(ComponentLayer layer) {
  return layer == ComponentLayer::Engine ? "engine" : "web";
}

std::string_view status_word(Status status) {
  switch (status) {
    case Status::Staged: return "staged";
    case Status::Confirmed: return "confirmed";
    case Status::Bad: return "bad";
  }
  return "bad";
}

std::optional<Meta> read_meta(const std::filesystem::path& folder) {
  const auto file = folder / "meta.json";
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // A missing file already ends here through `ec`. Exactly 1,048,576 bytes still passes; one more
  // does not.
  if (ec || size > kMaxMetaBytes) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  const auto parsed = json::read_ordered_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  auto version = string_at(value, "version");
  auto min = string_at(value, "min");
  auto status_text = string_at(value, "status");
  if (!version || !min || !status_text) return std::nullopt;
  auto status = status_from(*status_text);
  if (!status) return std::nullopt;
  return Meta{std::move(*version), std::move(*min), *status};
}

std::expected<void, std::string> write_meta(const std::filesystem::path& folder,
                                            const Meta& meta) {
  // The ordered type keeps insertion order, so the order of these assignments is the order in the
  // file.
  Json object = Json::object();
  object["version"] = meta.version;
  object["min"] = meta.min;
  object["status"] = std::string(status_word(meta.status));
  std::string text;
  try {
    text = object.dump(2);
  } catch (const Json::exception& error) {  // a version that is not UTF-8
    return std::unexpected(std::string("write meta: ") + error.what());
  }
  auto written = platform::replace_file(folder / "meta.json", folder / "meta.json.tmp", text);
  if (!written) return std::unexpected("write meta: " + written.error());
  return {};
}

}  // namespace vorel::ota::store
