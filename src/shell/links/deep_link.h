// vorel:// deep links: which ones are valid and which engine page each one opens. Plain
// text rules, no toolkit: the hand-over server and the start-up's argument scan use them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::shell {

bool is_join_link(std::string_view link);

// The settings sub-path of a valid settings link (possibly empty), or nothing.
std::optional<std::string> settings_subpath(std::string_view link);

bool is_valid_link(std::string_view link);  // a valid join link or settings link

// The engine page that a valid link opens, on the engine at `port`; nothing for any other.
std::optional<std::string> page_url(uint16_t port, std::string_view link);

}  // namespace vorel::shell
