// The record beside every installed component: meta.json with its version, its minimum
// requirement and whether it has proven itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::ota::store {

// The two layers that live in the store. Their words ("engine", "web") are the folder
// names and the text form in messages.
enum class ComponentLayer { Engine, Web };
std::string_view layer_word(ComponentLayer layer);

// staged: written and digest-checked, never run; confirmed: an engine start with it
// answered its health check; bad: it failed its trial.
enum class Status { Staged, Confirmed, Bad };
std::string_view status_word(Status status);

struct Meta {
  std::string version;  // equal to the component's folder name
  std::string min;      // engine: the lowest shell it runs under; web: the lowest engine
  Status status = Status::Staged;
  bool operator==(const Meta&) const = default;
};

// The folder's meta.json, or nothing when it is missing, unreadable, not JSON, not an
// object, or lacks one of the three keys (or has a status word we do not know). Other
// keys are ignored. Never fails loudly: an unreadable record hides its component.
std::optional<Meta> read_meta(const std::filesystem::path& folder);

// Writes meta.json.tmp in the folder and renames it over meta.json, so that a reader on
// another thread sees the old or the new record, never a part. Pretty-printed with two
// spaces, keys in the order version, min, status, no line feed at the end.
// Error: "write meta: " + the system's error text.
std::expected<void, std::string> write_meta(const std::filesystem::path& folder,
                                            const Meta& meta);

}  // namespace vorel::ota::store
