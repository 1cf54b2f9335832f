// ota-state.json in the data folder: the shell swap that is on trial, if any, and the
// releases that failed on this machine. It carries a trial across the restart into the new
// version. Every writer reads the file just before it writes and replaces it whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorel::ota::swap {

struct Trial {
  std::string from;                  // the version that performed the swap
  std::string to;                    // the version on trial
  std::filesystem::path live;        // the install folder
  std::filesystem::path prev;        // where the previous version's entries wait
  std::vector<std::string> entries;  // names moved one by one; empty for one whole rename
  uint32_t boots = 0;                // trial boots started
  bool operator==(const Trial&) const = default;
};

struct State {
  std::optional<Trial> trial;
  std::vector<std::string> bad;  // "app:1.2.0", "engine:1.4.0", "web:1.4.0"
  bool operator==(const State&) const = default;
};

// The state from its text. Tolerant: an object, or an array of the values in field order;
// unknown keys ignored; a missing trial is none and a missing bad list empty. Inside the
// trial all six keys are required, `live` and `prev` are absolute, `prev` is the "prev"
// sibling of `live` and the entries are plain names. Anything else gives the empty state.
State parse_state(std::string_view text);

// Pretty-printed JSON, two-space indent, keys in field order, "trial": null when none.
// Fails when a path cannot be written as UTF-8.
std::expected<std::string, std::string> state_text(const State& state);

// The state of the data folder; a missing, unreadable or corrupt file is the empty state.
State load_state(const std::filesystem::path& data_dir);

// Writes ota-state.json.tmp and renames it over ota-state.json.
std::expected<void, std::string> save_state(const std::filesystem::path& data_dir, const State& state);

// Loads the state, lets `change` edit it and saves it, with no other writer of this process
// in between (the driver, the trial watcher and the exit path may race). The save's result.
std::expected<void, std::string> update_state(const std::filesystem::path& data_dir,
                                              const std::function<void(State&)>& change);

// Adds "<layer>:<version>" to the bad list unless it is there.
void add_bad(State& state, const std::string& entry);

}  // namespace vorel::ota::swap
