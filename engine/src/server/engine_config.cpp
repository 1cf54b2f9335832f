/*
 * Builds the engine's configuration from environment variables. The required ones and the drawing
 * limits come first, and their problems are joined into one text, so that a single start reports
 * them all. Any problem ends the reading there; the variables after that point are optional and,
 * when missing, leave the defaults of EngineConfig.
 */
#include "server/engine_config.h"

#include <cstdlib>
#include <string_view>

namespace vorel::engine_program {

namespace {

// A variable set to nothing counts as not set. The value is copied because getenv's storage can
// change with the environment.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits keep the value at 99999 or less, so the sum cannot overflow before the range test.
  // "00080" is port 80, but "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "browse,settings" -> {"browse", "settings"}; blanks around names and empty names are dropped.
std::vector<std::string> parse_ops(std::string_view text) {
  // For " browse, ,settings," the pieces are " browse", " " and "settings": the first is trimmed,
  // the second becomes empty and is dropped. Order and duplicates are kept.
  std::vector<std::string> ops;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto name = text.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) ops.emplace_back(name);
    // After the last name comma is npos, and npos + 1 wraps to 0: nothing would be removed and the
    // loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ops;
}

// A whole number from `least` to `most`, or nothing.
std::optional<std::int64_t> bounded_number(std::string_view text, std::int64_t least, std::int64_t most) {
  // Twelve digits always fit in 64 bits, so stoll cannot throw. A sign or a blank is refused as a
  // non-digit.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const std::int64_t value = std::stoll(std::string(text));
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace

std::expected<EngineConfig, std::string> read_engine_config() {
  EngineConfig config;
  std::string problems;
  // Puts "; " between problems but not before the first.
  auto add_problem = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };

  if (auto port = variable("PORT")) {
    if (auto parsed = parse_port(*port)) config.port = *parsed;
    else add_problem("PORT must be a port number from 0 to 65535, not \"" + *port + "\"");
  } else {
    add_problem("PORT is not set");
  }
  if (auto data = variable("VOREL_DATA")) config.data_dir = *data;
  else add_problem("VOREL_DATA is not set");
  if (auto token = variable("VOREL_MCP_TOKEN")) config.mcp_token = *token;
  else add_problem("VOREL_MCP_TOKEN is not set");
  // Left unset, the limit keeps its default; set to something unusable, it is a problem rather
  // than a silent fallback.
  if (auto memory = variable("VOREL_DRAW_MEMORY_MIB")) {
    auto mib = bounded_number(*memory, kMinDrawMemoryMib, kMaxDrawMemoryMib);
    if (mib) config.draw_limits.memory_mib = static_cast<std::uint64_t>(*mib);
    else add_problem("VOREL_DRAW_MEMORY_MIB must be a whole number of MiB from " + std::to_string(kMinDrawMemoryMib) +
                     " to " + std::to_string(kMaxDrawMemoryMib) + ", not \"" + *memory + "\"");
  }
  if (auto seconds = variable("VOREL_DRAW_SECONDS")) {
    auto limit = bounded_number(*seconds, 1, kMaxDrawSeconds);
    if (limit) config.draw_limits.seconds = std::chrono::seconds(*limit);
    else add_problem("VOREL_DRAW_SECONDS must be a whole number of seconds from 1 to " +
                     std::to_string(kMaxDrawSeconds) + ", not \"" + *seconds + "\"");
  }
  if (!problems.empty()) return std::unexpected(problems);

  if (auto web = variable("VOREL_WEB_DIST")) config.web_dist = std::filesystem::path(*web);
  auto render_base = variable("VOREL_RENDER_SHELL");
  auto render_token = variable("VOREL_RENDER_SHELL_TOKEN");
  // Both variables are needed: with one alone render_shell stays as it was, and no problem is
  // reported.
  if (render_base && render_token) config.render_shell = RenderShell{*render_base, *render_token};
  if (auto ops = variable("VOREL_SHELL_OPS")) config.shell_ops = parse_ops(*ops);
  if (auto version = variable("VOREL_APP_VERSION")) config.app_version = *version;
  return config;
}

}  // namespace vorel::engine_program
