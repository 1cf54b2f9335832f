// Internal to mcp_install: the entry in JSON configuration files (the three JSON styles).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mcp_install/config_edit.h"

namespace vorel::mcp_install::json_config {

// With `must_have_room`, a file where add() would fail gives add()'s error instead.
std::expected<EntryState, ConfigError> check(ConfigStyle style, std::string_view text,
                                             const EntryTarget& target, bool must_have_room);
std::expected<std::string, ConfigError> add(ConfigStyle style, std::string_view text,
                                            const EntryTarget& target);
std::expected<std::string, ConfigError> remove(ConfigStyle style, std::string_view text);
std::string snippet(ConfigStyle style, std::string_view text, const EntryTarget& target);

}  // namespace vorel::mcp_install::json_config
