// The engine's keys of settings.json, a file it shares with the shell.
//
// The shell writes `port` and `token`; the engine owns `lang`, `autoUpdate` and
// `assetsFolder` (the folder of the user's images, see assets.h). A rewrite
// keeps every other key with its value and place, goes through a temporary sibling and a
// rename, and happens under the shell's `engine.lock`, which serialises every writer of the
// file across processes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorel::engine_program {

struct EngineSettings {
  std::string lang = "en";   // any string but "vi" means English to the shell
  bool auto_update = true;   // absent or not a boolean counts as true
  std::optional<std::string> assets_folder;  // an absolute path; absent, or not one, is none
};

struct SettingsChange {
  std::optional<std::string> lang;
  std::optional<bool> auto_update;
  std::optional<std::optional<std::string>> assets_folder;  // given: set, or cleared by null
};

// The engine's keys as they stand, with their defaults when the file, the key or its type is
// missing or wrong.
EngineSettings read_engine_settings(const std::filesystem::path& data_dir);

// The engine port that the shell recorded in settings.json: the port of the engine that
// every user of the data folder goes to. Nothing when the file holds no port from 1 to 65535.
std::optional<std::uint16_t> recorded_port(const std::filesystem::path& data_dir);

// A request body: a JSON object holding one or more of `lang` (a language tag: 1 to 35
// letters, digits and "-"), `autoUpdate` (a boolean) and `assetsFolder` (the absolute path of
// an existing folder, or null to forget it), and no other key.
std::expected<SettingsChange, std::string> parse_settings_change(const std::string& body);

enum class SettingsWriteError { Busy, Failed };
struct SettingsWriteFailure {
  SettingsWriteError kind;
  std::string message;
};

// Merges the change into settings.json. A file that is missing, not JSON or not an object is
// replaced by an object holding only the new keys.
std::expected<EngineSettings, SettingsWriteFailure> apply_settings_change(
    const std::filesystem::path& data_dir, const SettingsChange& change);

}  // namespace vorel::engine_program
