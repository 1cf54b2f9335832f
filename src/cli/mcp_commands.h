// The wording of the `mcp-install` and `mcp-status` commands: arguments, output lines and
// exit statuses. What they report comes from mcp_install.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_install/install.h"

namespace vorel::cli {

inline constexpr std::string_view kInstallUsage =
    "usage: vorel mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> "
    "[--remove]";
inline constexpr std::string_view kStatusUsage = "usage: vorel mcp-install --status --json";

// The rows as one compact JSON array: id, name, status, detail, file, then snippet and
// code where they apply.
std::string status_json(const std::vector<mcp_install::StatusRow>& rows);

// The readable report: the engine line, then one padded line per app.
std::string status_report(const std::vector<mcp_install::StatusRow>& rows,
                          std::optional<uint16_t> engine_port);

}  // namespace vorel::cli
