// Reading settings.json as a JSON value, shared by the settings and language readers.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace vorel::config {

// The whole file parsed as one JSON value (white space after it allowed), or nothing when
// it is missing, unreadable, larger than any real settings file, or not JSON.
std::optional<nlohmann::ordered_json> read_settings_json(const std::filesystem::path& data_dir);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

}  // namespace vorel::config
