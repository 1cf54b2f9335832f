/*
 * Works out where each supported AI app keeps its MCP configuration and whether the app is on this
 * computer. ai_app_env and make_ai_app_env first turn environment variables into one AiAppEnv;
 * config_path, is_installed and find_program then answer from that value plus a look at the disk.
 * Nothing is cached, so two calls with the same environment can differ when files come or go in
 * between. The path helpers are shared between the configuration and presence questions, so a
 * changed folder rule moves both answers together.
 */
#include "mcp_install/catalogue.h"

#include "config/data_dir.h"
#include "platform/env.h"

namespace vorel::mcp_install {
namespace {

namespace fs = std::filesystem;

// A folder as an entry names it: absolute (VOREL_HOME may be relative to where the command
// ran, and the app starts the bridge elsewhere), without "." steps or a trailing separator.
fs::path as_entry_names(const fs::path& folder) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  // A path that cannot be made absolute is kept as given, so this step never fails.
  if (ec) path = folder;
  path = path.lexically_normal();
  // After normalizing, "/data/vorel/" still ends in a separator and has an empty filename, so its
  // parent "/data/vorel" is taken. A bare root has no relative part and stays as it is.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::optional<std::string> non_empty(const EnvLookup& variable, std::string_view name) {
  auto value = variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// PATH split by the platform's rules. Windows lists use ";" and may quote an entry (the
// quotes are dropped); elsewhere ":". Empty entries are skipped: running an AI app's
// program out of whatever folder the user happens to be in is never what they meant.
std::vector<fs::path> split_path_list(Platform platform, std::string_view list) {
  std::vector<fs::path> folders;
  std::string current;
  bool quoted = false;
  auto finish = [&] {
    if (!current.empty()) folders.emplace_back(current);
    current.clear();
  };
  for (char c : list) {
    // A quote only toggles the state, so a semicolon inside quotes is part of the name:
    // "C:\a;b";D:\c gives C:\a;b and D:\c. A quote left open makes the rest of the list one entry.
    if (platform == Platform::Windows && c == '"') {
      quoted = !quoted;
    } else if (platform == Platform::Windows ? (c == ';' && !quoted) : c == ':') {
      finish();
    } else {
      current += c;
    }
  }
  // The last entry has no separator after it, so it is stored here.
  finish();
  return folders;
}

// "/usr/local/bin/" and "/usr/local/bin" name the same folder.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto plain = [](const fs::path& p) {
    fs::path normal = p.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
  };
  return plain(a) == plain(b);
}

// A path that cannot be examined counts as absent, because the error is dropped and exists then
// returns false.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool in_an_app_dir(const AiAppEnv& env, std::string_view bundle) {
  for (const auto& dir : env.app_dirs)
    if (present(dir / bundle)) return true;
  return false;
}

fs::path codex_home(const AiAppEnv& env) { return env.codex_home.value_or(env.home / ".codex"); }

// Claude Code's own program reads and writes `.claude.json` in CLAUDE_CONFIG_DIR when that
// is set, so the file we read for status must be the same one.
fs::path claude_code_file(const AiAppEnv& env) {
  return env.claude_config_dir.value_or(env.home) / ".claude.json";
}

fs::path claude_folder(const AiAppEnv& env) {
  switch (env.platform) {
    case Platform::Windows:
      return env.appdata ? *env.appdata / "Claude" : env.home / "AppData" / "Roaming" / "Claude";
    case Platform::MacOs:
      return env.home / "Library" / "Application Support" / "Claude";
    case Platform::Other:
      break;
  }
  return env.xdg_config_home ? *env.xdg_config_home / "Claude" : env.home / ".config" / "Claude";
}

fs::path opencode_folder(const AiAppEnv& env) {
  return env.xdg_config_home ? *env.xdg_config_home / "opencode"
                             : env.home / ".config" / "opencode";
}

// The Microsoft Store installs ChatGPT as a package folder named after its publisher.
bool has_chatgpt_package(const fs::path& packages) {
  // A missing or unreadable folder sets ec, which ends the loop and means no package. Both the
  // constructor and increment take ec, so neither throws for a file system error.
  std::error_code ec;
  for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("OpenAI.ChatGPT")) return true;
  return false;
}

bool chatgpt_present(const AiAppEnv& env) {
  if (env.platform == Platform::MacOs) return in_an_app_dir(env, "ChatGPT.app");
  if (env.platform != Platform::Windows || !env.local_appdata) return false;
  return present(*env.local_appdata / "Programs" / "ChatGPT") ||
         has_chatgpt_package(*env.local_appdata / "Packages");
}

bool claude_desktop_present(const AiAppEnv& env) {
  switch (env.platform) {
    case Platform::Windows:
      return (env.local_appdata && present(*env.local_appdata / "AnthropicClaude")) ||
             present(claude_folder(env));
    case Platform::MacOs:
      return in_an_app_dir(env, "Claude.app");
    case Platform::Other:
      break;
  }
  // Without an install place to look in, the configuration folder is the only sign here.
  return present(claude_folder(env));
}

bool cursor_present(const AiAppEnv& env) {
  if (present(env.home / ".cursor")) return true;
  if (env.platform == Platform::MacOs) return in_an_app_dir(env, "Cursor.app");
  if (env.platform == Platform::Windows && env.local_appdata)
    return present(*env.local_appdata / "Programs" / "cursor");
  return false;
}

// The status follows symbolic links, so a link to a program counts and a dangling one does not.
// Outside Windows one execute bit of any class is enough, even if this user is not the one it lets
// run the file.
bool is_program_file(Platform platform, const fs::path& candidate) {
  std::error_code ec;
  const auto status = fs::status(candidate, ec);
  if (ec) return false;
  if (platform == Platform::Windows) return fs::exists(status) && !fs::is_directory(status);
  constexpr auto any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return fs::is_regular_file(status) && (status.permissions() & any_exec) != fs::perms::none;
}

}  // namespace

AiAppEnv make_ai_app_env(Platform platform, const EnvLookup& variable,
                         const std::optional<fs::path>& profile) {
  AiAppEnv env;
  env.platform = platform;
  // The home folder has to be settled before the steps below, which build program and application
  // folders from it.
  if (auto home = non_empty(variable, "HOME")) env.home = *home;
  else if (auto user_profile = non_empty(variable, "USERPROFILE")) env.home = *user_profile;
  else env.home = profile.value_or("/");

  if (auto path = variable("PATH")) env.program_dirs = split_path_list(platform, *path);
  // These go after PATH's own folders, so a program found through PATH wins. One that PATH already
  // lists, with or without a trailing slash, is not added again and keeps its earlier place.
  for (const fs::path& extra : {env.home / ".local" / "bin", fs::path("/usr/local/bin"),
                                fs::path("/opt/homebrew/bin"), env.home / ".claude" / "local",
                                env.home / ".opencode" / "bin"}) {
    bool listed = false;
    for (const auto& dir : env.program_dirs) listed = listed || same_folder(dir, extra);
    if (!listed) env.program_dirs.push_back(extra);
  }
  // Filled in for every platform, but read only by the macOS branches of the presence checks.
  env.app_dirs = {"/Applications", env.home / "Applications"};

  auto folder = [&](std::string_view name) -> std::optional<fs::path> {
    if (auto value = non_empty(variable, name)) return fs::path(*value);
    return std::nullopt;
  };
  env.codex_home = folder("CODEX_HOME");
  env.claude_config_dir = folder("CLAUDE_CONFIG_DIR");
  env.xdg_config_home = folder("XDG_CONFIG_HOME");
  env.appdata = folder("APPDATA");
  env.local_appdata = folder("LOCALAPPDATA");
  return env;
}

AiAppEnv ai_app_env() {
  AiAppEnv env = make_ai_app_env(Platform::Other, platform::env_var, platform::profile_dir());
  env.data_dir = as_entry_names(config::data_dir());
  // The folder the bridge uses when the app passes neither VOREL_HOME nor XDG_DATA_HOME on.
  const auto home = platform::home_dir();
  // Both sides go through as_entry_names, so spelling differences such as a trailing slash do not
  // matter. With no known home the answer is false.
  env.default_data_dir = home && env.data_dir == as_entry_names(*home / ".local" / "share" / "vorel");
  return env;
}

// The pointer leads into the constant table, so it stays valid and must not be freed.
const AiApp* find_app(std::string_view id) {
  for (const auto& app : kAiApps)
    if (app.id == id) return &app;
  return nullptr;
}

std::string_view display_name(std::string_view id) {
  const AiApp* app = find_app(id);
  return app ? app->name : std::string_view();
}

fs::path config_path(const AiAppEnv& env, std::string_view id) {
  if (id == "claude_desktop") return claude_folder(env) / "claude_desktop_config.json";
  if (id == "chatgpt" || id == "codex") return codex_home(env) / "config.toml";
  if (id == "cursor") return env.home / ".cursor" / "mcp.json";
  if (id == "claude_code") return claude_code_file(env);
  const fs::path folder = opencode_folder(env);
  // The .jsonc file is chosen only when it exists and opencode.json does not. With both or neither
  // present the answer is opencode.json, which is then also the name for a new file.
  if (!present(folder / "opencode.json") && present(folder / "opencode.jsonc"))
    return folder / "opencode.jsonc";
  return folder / "opencode.json";
}

// For the command-line apps either sign is enough: the program in a program folder, or its
// configuration on disk. Creating that configuration therefore makes the app count as installed.
// ChatGPT shares its file with Codex, so that file is not taken as a sign of ChatGPT.
bool is_installed(const AiAppEnv& env, std::string_view id) {
  if (id == "claude_desktop") return claude_desktop_present(env);
  if (id == "chatgpt") return chatgpt_present(env);
  if (id == "cursor") return cursor_present(env);
  if (id == "claude_code")
    return find_program(env, "claude").has_value() || present(claude_code_file(env));
  if (id == "codex") return find_program(env, "codex").has_value() || present(codex_home(env));
  if (id == "opencode")
    return find_program(env, "opencode").has_value() || present(opencode_folder(env));
  return false;
}

std::optional<fs::path> find_program(const AiAppEnv& env, std::string_view name) {
  std::vector<std::string> candidates{std::string(name)};
  if (env.platform == Platform::Windows)
    candidates = {std::string(name) + ".exe", std::string(name) + ".cmd"};
  // Folder order outranks the extension: name.cmd in the first folder is returned before name.exe
  // in the second.
  for (const auto& dir : env.program_dirs)
    for (const auto& candidate : candidates)
      if (is_program_file(env.platform, dir / candidate)) return dir / candidate;
  return std::nullopt;
}

}  // namespace vorel::mcp_install
