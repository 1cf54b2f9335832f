// What the engine is told through its environment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/draw_process.h"
#include "shell_client/shell_notice.h"

namespace vorel::engine_program {

struct EngineConfig {
  std::uint16_t port = 0;                 // PORT; 0 lets the system choose
  std::filesystem::path data_dir;         // VOREL_DATA
  std::string mcp_token;                  // VOREL_MCP_TOKEN
  std::optional<std::filesystem::path> web_dist;  // VOREL_WEB_DIST
  std::optional<RenderShell> render_shell;        // VOREL_RENDER_SHELL and its token
  std::vector<std::string> shell_ops;     // VOREL_SHELL_OPS: what that service offers ("browse", ...)
  std::string app_version = "dev";        // VOREL_APP_VERSION
  DrawLimits draw_limits;                 // VOREL_DRAW_MEMORY_MIB, VOREL_DRAW_SECONDS (draw_process.h)
};

// Reads the variables; an error names every required one that is missing or wrong.
std::expected<EngineConfig, std::string> read_engine_config();

}  // namespace vorel::engine_program
