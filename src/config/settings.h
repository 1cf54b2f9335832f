// settings.json: the small JSON object shared by the shell and the engine. The shell owns
// `port` and `token`; every other key is the engine's and is kept untouched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::config {

struct Settings {
  uint16_t port = 0;
  std::string token;
  bool operator==(const Settings&) const = default;
};

// The port and token of the last engine started, or nothing when the file is missing,
// unreadable, malformed or not valid (port 0, token not 64 lower-case hex digits).
// Accepts an object with `port` and `token` or an array [port, token].
std::optional<Settings> read_settings(const std::filesystem::path& data_dir);

// Merges `port` and `token` into settings.json (keys keep their places, new ones go last,
// other keys untouched), written compact through settings.json.tmp<pid> and a rename.
// Error: "Cannot write settings.json: " + cause.
std::expected<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                                uint16_t port, std::string_view token);

// A fresh engine token: 32 random bytes as 64 lower-case hex digits.
std::string new_token();

// True when the text is a valid engine token.
bool is_valid_token(std::string_view token);

}  // namespace vorel::config
