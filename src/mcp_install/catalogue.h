// The AI apps that the bridge can be registered with: their ids and names, how to tell
// whether each is on this computer, and where each keeps the file that lists its MCP
// servers. Everything is computed from an AiAppEnv and the file system when asked.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::mcp_install {

// Which platform's folder rules apply. The catalogue is a function of this tag, so that
// every branch can be exercised on any build; ai_app_env() gives this build's own.
enum class Platform { MacOs, Windows, Other };

// How a configuration file holds the bridge entry.
enum class ConfigStyle { JsonMcpServers, JsonClaudeCode, JsonOpenCode, TomlMcpServers };

struct AiApp {
  std::string_view id;
  std::string_view name;
  ConfigStyle style;
};

// In the order in which status rows are listed.
inline constexpr std::array<AiApp, 6> kAiApps{{
    {"claude_desktop", "Claude Desktop", ConfigStyle::JsonMcpServers},
    {"chatgpt", "ChatGPT (Codex mode)", ConfigStyle::TomlMcpServers},
    {"cursor", "Cursor", ConfigStyle::JsonMcpServers},
    {"claude_code", "Claude Code", ConfigStyle::JsonClaudeCode},
    {"codex", "Codex", ConfigStyle::TomlMcpServers},
    {"opencode", "OpenCode", ConfigStyle::JsonOpenCode},
}};

// The environment that the catalogue reads, taken once per operation.
struct AiAppEnv {
  Platform platform = Platform::Other;
  std::filesystem::path home;
  // PATH's folders in order, then the usual install places of the apps' programs.
  std::vector<std::filesystem::path> program_dirs;
  std::vector<std::filesystem::path> app_dirs;  // where macOS keeps application bundles
  std::optional<std::filesystem::path> codex_home;
  // CLAUDE_CONFIG_DIR: where Claude Code keeps its user configuration instead of home.
  std::optional<std::filesystem::path> claude_config_dir;
  std::optional<std::filesystem::path> xdg_config_home;
  std::optional<std::filesystem::path> appdata;
  std::optional<std::filesystem::path> local_appdata;
  // This Vorel's data folder, absolute (empty when unknown), and whether it is the default
  // one, which the bridge finds without being told. Another one is written into each entry.
  std::filesystem::path data_dir;
  bool default_data_dir = true;
};

// An environment variable's value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The environment as a platform would see it. Variables set to the empty text count as
// unset; `profile` is the user's profile folder, the home of last resort before "/".
AiAppEnv make_ai_app_env(Platform platform, const EnvLookup& variable,
                         const std::optional<std::filesystem::path>& profile);

// This process's environment on this build, with its data folder. Never fails.
AiAppEnv ai_app_env();

// The catalogue entry for an id, matched exactly; nullptr for any other text.
const AiApp* find_app(std::string_view id);

// The display name, or the empty text for an id outside the catalogue.
std::string_view display_name(std::string_view id);

// The configuration file of the app. An id outside the catalogue gets OpenCode's rule.
std::filesystem::path config_path(const AiAppEnv& env, std::string_view id);

// Whether the app is present on this computer; false for ids outside the catalogue.
bool is_installed(const AiAppEnv& env, std::string_view id);

// The first program of that name in the program folders. On Windows the candidates in each
// folder are name.exe then name.cmd, any file; elsewhere the name alone, a regular file
// that someone may execute.
std::optional<std::filesystem::path> find_program(const AiAppEnv& env, std::string_view name);

}  // namespace vorel::mcp_install
