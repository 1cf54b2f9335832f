#include "config/settings.h"


#include "config/settings_file.h"
#include "json/read.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace vorel::config {
namespace {

using Json = nlohmann::ordered_json;

// settings.json is a few hundred bytes; anything this large is not one, and reading it
// whole would only cost memory.
constexpr std::uintmax_t kMaxSettingsBytes = 8u << 20;

std::optional<Settings> settings_from(const Json& port, const Json& token) {
  if (!port.is_number_unsigned() || !token.is_string()) return std::nullopt;
  const auto value = port.get<std::uint64_t>();
  if (value == 0 || value > 65535) return std::nullopt;
  const auto& text = token.get_ref<const std::string&>();
  if (!is_valid_token(text)) return std::nullopt;
  return Settings{static_cast<uint16_t>(value), text};
}

// What the file holds: nothing (no file, or bytes that are not JSON), or its value. An
// error when the file is there but cannot be read whole: a writer must then leave it alone,
// since starting afresh would drop every key the engine keeps there.
std::expected<std::optional<Json>, std::string> load_settings_file(const std::filesystem::path& data_dir) {
  const auto file = settings_path(data_dir);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  if (size > kMaxSettingsBytes)
    return std::unexpected("settings.json is larger than " + std::to_string(kMaxSettingsBytes >> 20) +
                           " MiB; it was left as it is");
  auto text = platform::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto value = json::read_ordered_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Stray temporary files of writers that were killed between writing and renaming; a live
// writer's file is left alone. The caller holds engine.lock, as every writer does.
void remove_abandoned_temporaries(const std::filesystem::path& data_dir) {
  constexpr std::string_view prefix = "settings.json.tmp";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    // "<pid>" from this program, "<pid>-<count>" from the engine.
    const std::string rest = name.substr(prefix.size());
    const std::string digits = rest.substr(0, rest.find('-'));
    const std::string count = digits.size() < rest.size() ? rest.substr(digits.size() + 1) : "0";
    auto is_number = [](const std::string& text) {
      return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!is_number(digits) || !is_number(count)) continue;
    if (!platform::process_exists(std::stoul(digits))) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / "settings.json";
}

std::optional<Json> read_settings_json(const std::filesystem::path& data_dir) {
  auto loaded = load_settings_file(data_dir);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

bool is_valid_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<Settings> read_settings(const std::filesystem::path& data_dir) {
  const auto value = read_settings_json(data_dir);
  if (!value) return std::nullopt;
  if (value->is_object()) {
    if (!value->contains("port") || !value->contains("token")) return std::nullopt;
    return settings_from(value->at("port"), value->at("token"));
  }
  if (value->is_array() && value->size() == 2) return settings_from((*value)[0], (*value)[1]);
  return std::nullopt;
}

std::expected<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                                uint16_t port, std::string_view token) {
  const std::string context = "Cannot write settings.json: ";
  if (auto made = platform::create_dirs(data_dir); !made)
    return std::unexpected(context + made.error());
  auto current = load_settings_file(data_dir);
  if (!current) return std::unexpected(context + current.error());
  Json object = *current && (*current)->is_object() ? std::move(**current) : Json::object();
  object["port"] = port;
  object["token"] = std::string(token);
  const std::string bytes = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto temp = data_dir / ("settings.json.tmp" + std::to_string(platform::process_id()));
  // The file holds the engine's token: owner-only, whoever wrote it last.
  if (auto written = platform::replace_file(settings_path(data_dir), temp, bytes, platform::FileAccess::OwnerOnly);
      !written)
    return std::unexpected(context + written.error());
  remove_abandoned_temporaries(data_dir);
  return {};
}

std::string new_token() { return platform::random_hex(32); }

}  // namespace vorel::config
