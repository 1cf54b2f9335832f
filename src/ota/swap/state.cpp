#include "ota/swap/state.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vorel::ota::swap {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

std::recursive_mutex& writers() {
  static std::recursive_mutex mutex;
  return mutex;
}

constexpr const char* kTrialKeys[] = {"from", "to", "live", "prev", "entries", "boots"};

std::optional<std::string> text_of(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::vector<std::string>> texts_of(const ordered_json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : value) {
    auto text = text_of(item);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<uint32_t> boots_of(const ordered_json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto number = value.get<uint64_t>();
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// The six values of a trial, in field order, from an object or an array.
std::optional<std::vector<const ordered_json*>> trial_fields(const ordered_json& value) {
  std::vector<const ordered_json*> fields;
  if (value.is_array()) {
    if (value.size() != std::size(kTrialKeys)) return std::nullopt;
    for (const auto& item : value) fields.push_back(&item);
    return fields;
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* key : kTrialKeys) {
    auto found = value.find(key);
    if (found == value.end()) return std::nullopt;
    fields.push_back(&*found);
  }
  return fields;
}

// One step inside a folder: never the folder itself, its parent, or a path of its own.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

// An absolute path of plain steps below the root (a NUL would cut it short in every call).
bool is_plain_absolute(const fs::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return false;
  bool any = false;
  for (const auto& step : path.relative_path()) {
    if (!is_plain_name(step.native())) return false;
    any = true;
  }
  return any;
}

// A rollback moves the record's entries out of `live`, and confirmation and rollback remove
// `prev` and what stood in the way: a record that is not the shape the swap writes (`prev`
// the "prev" sibling of `live`, entries plain names) would aim them at other files.
bool stays_beside_install(const Trial& trial) {
  if (!is_plain_absolute(trial.live) || !is_plain_absolute(trial.prev)) return false;
  if (!std::ranges::all_of(trial.entries, is_plain_name)) return false;
  const fs::path folder = trial.live.parent_path();
  const fs::path name = trial.live.filename();
  return trial.prev == folder / (name.native() + ".prev") ||
         (name.has_extension() && trial.prev == folder / (name.stem().native() + ".prev" + name.extension().native()));
}

std::optional<Trial> parse_trial(const ordered_json& value) {
  auto fields = trial_fields(value);
  if (!fields) return std::nullopt;
  auto from = text_of(*(*fields)[0]);
  auto to = text_of(*(*fields)[1]);
  auto live = text_of(*(*fields)[2]);
  auto prev = text_of(*(*fields)[3]);
  auto entries = texts_of(*(*fields)[4]);
  auto boots = boots_of(*(*fields)[5]);
  if (!from || !to || !live || !prev || !entries || !boots) return std::nullopt;
  Trial trial{*from, *to, fs::path(*live), fs::path(*prev), std::move(*entries), *boots};
  if (!stays_beside_install(trial)) return std::nullopt;
  return trial;
}

// The trial and bad values, from an object or an array (absent ones are null).
std::optional<std::pair<ordered_json, ordered_json>> state_fields(const ordered_json& value) {
  if (value.is_array()) {
    if (value.size() > 2) return std::nullopt;
    return std::pair{value.size() > 0 ? value[0] : ordered_json(), value.size() > 1 ? value[1] : ordered_json()};
  }
  if (!value.is_object()) return std::nullopt;
  return std::pair{value.value("trial", ordered_json()), value.value("bad", ordered_json())};
}

std::expected<std::string, std::string> utf8_path(const fs::path& path) {
  std::string text = path.native();
  if (!platform::is_valid_utf8(text))
    return std::unexpected("the path " + platform::path_to_utf8(path) + " is not UTF-8 text");
  return text;
}

}  // namespace

State parse_state(std::string_view text) {
  auto value = json::read_ordered_json(text, {.refuse_duplicate_keys = true});
  if (!value) return {};
  auto fields = state_fields(*value);
  if (!fields) return {};
  State state;
  if (!fields->first.is_null()) {
    auto trial = parse_trial(fields->first);
    if (!trial) return {};
    state.trial = std::move(*trial);
  }
  if (!fields->second.is_null()) {
    auto bad = texts_of(fields->second);
    if (!bad) return {};
    state.bad = std::move(*bad);
  }
  return state;
}

std::expected<std::string, std::string> state_text(const State& state) {
  ordered_json out;
  out["trial"] = nullptr;
  if (state.trial) {
    const Trial& trial = *state.trial;
    auto live = utf8_path(trial.live);
    if (!live) return std::unexpected(live.error());
    auto prev = utf8_path(trial.prev);
    if (!prev) return std::unexpected(prev.error());
    out["trial"] = ordered_json{{"from", trial.from}, {"to", trial.to}, {"live", *live},
                                {"prev", *prev}, {"entries", trial.entries}, {"boots", trial.boots}};
  }
  out["bad"] = state.bad;
  // Versions come from signed manifests, but a text that is not UTF-8 still must not stop
  // the record from being written.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

State load_state(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "ota-state.json");
  if (!text) return {};
  return parse_state(*text);
}

std::expected<void, std::string> save_state(const fs::path& data_dir, const State& state) {
  auto text = state_text(state);
  if (!text) return std::unexpected(text.error());
  std::lock_guard lock(writers());
  return platform::replace_file(data_dir / "ota-state.json", data_dir / "ota-state.json.tmp", *text);
}

std::expected<void, std::string> update_state(const fs::path& data_dir,
                                              const std::function<void(State&)>& change) {
  std::lock_guard lock(writers());
  State state = load_state(data_dir);
  change(state);
  return save_state(data_dir, state);
}

void add_bad(State& state, const std::string& entry) {
  if (std::ranges::find(state.bad, entry) == state.bad.end()) state.bad.push_back(entry);
}

}  // namespace vorel::ota::swap
