// Internal to mcp_install: the entry `[mcp_servers.vorel]` in TOML configuration files.
// Edits are made on the text; every edited text is read again and must mean exactly the
// old document with only the entry changed, or the edit is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mcp_install/config_edit.h"

namespace vorel::mcp_install::toml_config {

// With `must_have_room`, a file where add() would fail gives add()'s error instead.
std::expected<EntryState, ConfigError> check(std::string_view text, const EntryTarget& target,
                                             bool must_have_room);
std::expected<std::string, ConfigError> add(std::string_view text, const EntryTarget& target);
std::expected<std::string, ConfigError> remove(std::string_view text);

}  // namespace vorel::mcp_install::toml_config
