#include "config/settings.h"

#include <array>

#include "config/settings_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"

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

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / "settings.json";
}

std::optional<Json> read_settings_json(const std::filesystem::path& data_dir) {
  const auto file = settings_path(data_dir);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxSettingsBytes) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
  auto current = read_settings_json(data_dir);
  Json object = current && current->is_object() ? std::move(*current) : Json::object();
  object["port"] = port;
  object["token"] = std::string(token);
  const std::string bytes = object.dump();
  const auto temp = data_dir / ("settings.json.tmp" + std::to_string(platform::process_id()));
  if (auto written = platform::replace_file(settings_path(data_dir), temp, bytes); !written)
    return std::unexpected(context + written.error());
  return {};
}

std::string new_token() {
  std::array<std::byte, 32> bytes{};
  platform::os_random(bytes);
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    token += kHex[v >> 4];
    token += kHex[v & 0xf];
  }
  return token;
}

}  // namespace vorel::config
