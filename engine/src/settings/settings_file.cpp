#include "settings/settings_file.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/json.h"
#include "json/read.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vorel::engine_program {

namespace {

// A shell holds engine.lock while it starts an engine (up to about half a minute); a
// settings change waits this long for it and then gives up rather than hang the page.
constexpr auto kLockWait = std::chrono::seconds(10);

// settings.json is a few hundred bytes: anything near this size is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 8u << 20;

// The settings object, or an empty one when there is no file or it holds no JSON object.
// An error when the file is there but cannot be read whole: rewriting it from an empty
// object would drop the shell's port and token and every other key.
std::expected<Json, std::string> load_settings_object(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return Json::object();
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  if (size > kMaxSettingsBytes) return std::unexpected("settings.json is larger than 8 MiB; it was left as it is");
  auto text = platform::read_regular_file(file);
  if (!text) return std::unexpected(file.string() + ": " + text.error());
  auto value = json::read_ordered_json(*text);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

Json read_settings_object(const std::filesystem::path& file) {
  auto loaded = load_settings_object(file);
  return loaded ? std::move(*loaded) : Json::object();
}

bool is_language_tag(const std::string& text) {
  if (text.empty() || text.size() > 35) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// engine.lock of the data folder, taken: held for as long as the FileLock lives.
std::expected<platform::FileLock, SettingsWriteFailure> take_engine_lock(const std::filesystem::path& data_dir) {
  auto lock = platform::FileLock::open(data_dir / "engine.lock");
  if (!lock)
    return std::unexpected(
        SettingsWriteFailure{SettingsWriteError::Failed, "Cannot open the engine lock: " + lock.error()});
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    auto taken = lock->try_lock();
    if (!taken)
      return std::unexpected(
          SettingsWriteFailure{SettingsWriteError::Failed, "Cannot take the engine lock: " + taken.error()});
    if (*taken) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(
          SettingsWriteFailure{SettingsWriteError::Busy, "the settings are being changed by the shell: try again"});
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// An absolute path of at most 4096 bytes without NUL: what the folder picker gives.
bool is_folder_text(const std::string& text) {
  return text.starts_with('/') && text.size() <= 4096 && text.find('\0') == std::string::npos;
}

EngineSettings settings_of(const Json& object) {
  EngineSettings settings;
  if (object.contains("lang") && object["lang"].is_string()) settings.lang = object["lang"];
  if (object.contains("autoUpdate") && object["autoUpdate"].is_boolean())
    settings.auto_update = object["autoUpdate"];
  if (object.contains("assetsFolder") && object["assetsFolder"].is_string() &&
      is_folder_text(object["assetsFolder"].get_ref<const std::string&>()))
    settings.assets_folder = object["assetsFolder"].get<std::string>();
  return settings;
}

}  // namespace

EngineSettings read_engine_settings(const std::filesystem::path& data_dir) {
  return settings_of(read_settings_object(data_dir / "settings.json"));
}

std::optional<std::uint16_t> recorded_port(const std::filesystem::path& data_dir) {
  const Json settings = read_settings_object(data_dir / "settings.json");
  auto port = settings.find("port");
  if (port == settings.end() || !port->is_number_unsigned()) return std::nullopt;
  const auto value = port->get<std::uint64_t>();
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<SettingsChange, std::string> parse_settings_change(const std::string& body) {
  auto parsed = json::read_ordered_json(body);
  if (!parsed || !parsed->is_object()) return std::unexpected("the body must be a JSON object");
  const Json& request = *parsed;
  SettingsChange change;
  for (const auto& [key, value] : request.items()) {
    if (key == "lang") {
      if (!value.is_string() || !is_language_tag(value.get_ref<const std::string&>()))
        return std::unexpected("lang must be a language tag such as \"en\" or \"vi\"");
      change.lang = value.get<std::string>();
    } else if (key == "autoUpdate") {
      if (!value.is_boolean()) return std::unexpected("autoUpdate must be true or false");
      change.auto_update = value.get<bool>();
    } else if (key == "assetsFolder") {
      if (value.is_null()) {
        change.assets_folder.emplace(std::nullopt);
        continue;
      }
      std::error_code ec;
      if (!value.is_string() || !is_folder_text(value.get_ref<const std::string&>()) ||
          !std::filesystem::is_directory(value.get_ref<const std::string&>(), ec))
        return std::unexpected("assetsFolder must be the absolute path of an existing folder, or null");
      change.assets_folder = value.get<std::string>();
    } else {
      return std::unexpected("only lang, autoUpdate and assetsFolder can be changed here, not " +
                             json::quote(json::excerpt(key)));
    }
  }
  if (!change.lang && !change.auto_update && !change.assets_folder)
    return std::unexpected("the body holds none of lang, autoUpdate and assetsFolder");
  return change;
}

std::expected<EngineSettings, SettingsWriteFailure> apply_settings_change(
    const std::filesystem::path& data_dir, const SettingsChange& change) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec)
    return std::unexpected(SettingsWriteFailure{
        SettingsWriteError::Failed,
        "Cannot create " + data_dir.string() + ": " + platform::os_error_text(ec.value())});
  auto lock = take_engine_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());

  auto file = data_dir / "settings.json";
  auto loaded = load_settings_object(file);
  if (!loaded)
    return std::unexpected(SettingsWriteFailure{SettingsWriteError::Failed, "Cannot read settings.json: " + loaded.error()});
  Json settings = std::move(*loaded);
  // operator[] keeps an existing key in its place and appends a new one at the end.
  if (change.lang) settings["lang"] = *change.lang;
  if (change.auto_update) settings["autoUpdate"] = *change.auto_update;
  if (change.assets_folder && *change.assets_folder) settings["assetsFolder"] = **change.assets_folder;
  if (change.assets_folder && !*change.assets_folder) settings.erase("assetsFolder");
  // The file holds the engine's token: owner-only, whoever wrote it last.
  auto written = platform::replace_file(file, platform::unique_temp_sibling(file), json_text(settings),
                                        platform::FileAccess::OwnerOnly);
  if (!written)
    return std::unexpected(SettingsWriteFailure{SettingsWriteError::Failed,
                                                "Cannot write settings.json: " + file.string() + ": " + written.error()});
  return settings_of(settings);
}

}  // namespace vorel::engine_program
