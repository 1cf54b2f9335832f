// The AI-app catalogue on all three platforms' rules, against real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "mcp_install/catalogue.h"
#include "test_support.h"

namespace vorel::mcp_install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

using Vars = std::map<std::string, std::string>;

// Builds an environment from a map instead of the real process variables. A name missing from the
// map reads as unset, while a name mapped to "" reads as set but empty, and the tests below rely
// on that difference. The lookup holds `vars` by reference and callers pass temporaries, so it
// must not be called after env_of returns.
AiAppEnv env_of(Platform platform, const Vars& vars,
                std::optional<fs::path> profile = std::nullopt) {
  return make_ai_app_env(
      platform,
      [&](std::string_view name) -> std::optional<std::string> {
        // The map has no transparent comparator, so the view is copied into a std::string before
        // it can be looked up.
        auto found = vars.find(std::string(name));
        if (found == vars.end()) return std::nullopt;
        return found->second;
      },
      profile);
}

// Puts a small script at `file`, creating its folders first. Calling it again for the same path
// resets the mode, which is how a file that was passed over earlier becomes a match later in a
// test.
void make_program(const fs::path& file, fs::perms perms = fs::perms(0755)) {
  fs::create_directories(file.parent_path());
  write_text(file, "#!/bin/sh\n");
  // The mode is set after the write because the file has to exist, and it replaces the whole mode,
  // so the umask of the test run has no effect on the result.
  fs::permissions(file, perms);
}

TEST(AiAppEnv, HomeFallsBackThroughUserProfileAndProfileToRoot) {
  // An empty HOME is skipped just like a missing one, so the order is HOME, USERPROFILE, the
  // profile argument and finally "/".
  EXPECT_EQ(env_of(Platform::Other, {{"HOME", ""}, {"USERPROFILE", "/u"}}).home, "/u");
  EXPECT_EQ(env_of(Platform::Other, {{"HOME", "/h"}, {"USERPROFILE", "/u"}}).home, "/h");
  EXPECT_EQ(env_of(Platform::Other, {{"HOME", ""}, {"USERPROFILE", ""}}, "/p").home, "/p");
  EXPECT_EQ(env_of(Platform::Other, {}).home, "/");
}

TEST(AiAppEnv, ProgramFoldersArePathThenTheInstallPlacesNotAlreadyListed) {
  // The empty piece in "/a::" is dropped, and "/usr/local/bin/" keeps its trailing slash. The same
  // folder without the slash is not appended after it, although the two spellings compare unequal
  // as fs::path values.
  auto env = env_of(Platform::Other,
                    {{"HOME", "/h"}, {"PATH", "/a::/h/.local/bin:/usr/local/bin/:/b"}});
  EXPECT_EQ(env.program_dirs,
            (std::vector<fs::path>{"/a", "/h/.local/bin", "/usr/local/bin/", "/b",
                                   "/opt/homebrew/bin", "/h/.claude/local", "/h/.opencode/bin"}));
  EXPECT_EQ(env.app_dirs, (std::vector<fs::path>{"/Applications", "/h/Applications"}));

  // On Windows PATH is split at semicolons, except inside double quotes. The middle piece
  // therefore stays one folder, `C:/Program Files;x`, and loses its quotes.
  auto windows = env_of(Platform::Windows,
                        {{"USERPROFILE", "C:/Users/u"}, {"PATH", "C:/bin;\"C:/Program Files;x\";D:/y"}});
  // Just the first three folders are compared, since install places may follow them. The vector
  // must hold at least three, or the iterator range is invalid.
  EXPECT_EQ(std::vector<fs::path>(windows.program_dirs.begin(), windows.program_dirs.begin() + 3),
            (std::vector<fs::path>{"C:/bin", "C:/Program Files;x", "D:/y"}));
}

TEST(AiAppEnv, EmptyVariablesCountAsUnset) {
  // CODEX_HOME="" must not become a relative "config.toml", so the path falls back to the .codex
  // folder in HOME.
  auto env = env_of(Platform::Other, {{"HOME", "/h"}, {"CODEX_HOME", ""}, {"XDG_CONFIG_HOME", "/x"}});
  EXPECT_FALSE(env.codex_home);
  EXPECT_EQ(env.xdg_config_home, fs::path("/x"));
  EXPECT_EQ(config_path(env, "codex"), "/h/.codex/config.toml");
}

TEST(Catalogue, NamesAndStylesInRowOrder) {
  // Row order matters beyond this test: present() below lists apps in the same order, so moving a
  // row changes its expected lists too.
  std::vector<std::string> ids;
  for (const auto& app : kAiApps) ids.emplace_back(app.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude_desktop", "chatgpt", "cursor", "claude_code",
                                           "codex", "opencode"}));
  EXPECT_EQ(display_name("chatgpt"), "ChatGPT (Codex mode)");
  // Lookup goes by exact id. "Cursor" differs from "cursor" in case, so it is unknown and gives an
  // empty name rather than an error.
  EXPECT_EQ(display_name("Cursor"), "");
  EXPECT_EQ(find_app("claude_code")->style, ConfigStyle::JsonClaudeCode);
  EXPECT_EQ(find_app("opencode")->style, ConfigStyle::JsonOpenCode);
  EXPECT_EQ(find_app("chatgpt")->style, ConfigStyle::TomlMcpServers);
  EXPECT_EQ(find_app("cursor")->style, ConfigStyle::JsonMcpServers);
}

TEST(Catalogue, ConfigPathsPerPlatform) {
  struct Case {
    Platform platform;
    Vars vars;
    std::string id;
    fs::path expected;
  };
  // XDG_CONFIG_HOME moves the Claude Desktop file on Linux but not on macOS, whereas OpenCode
  // follows it on macOS as well and Cursor ignores it. An id outside the catalogue ends up with
  // the OpenCode path, as the last row shows, so callers can't detect a bad id from the result.
  const std::vector<Case> cases{
      {Platform::Other, {{"HOME", "/h"}}, "claude_desktop", "/h/.config/Claude/claude_desktop_config.json"},
      {Platform::Other, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, "claude_desktop", "/x/Claude/claude_desktop_config.json"},
      {Platform::MacOs, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, "claude_desktop",
       "/h/Library/Application Support/Claude/claude_desktop_config.json"},
      {Platform::Windows, {{"USERPROFILE", "/u"}}, "claude_desktop", "/u/AppData/Roaming/Claude/claude_desktop_config.json"},
      {Platform::Windows, {{"USERPROFILE", "/u"}, {"APPDATA", "/r"}}, "claude_desktop", "/r/Claude/claude_desktop_config.json"},
      {Platform::Other, {{"HOME", "/h"}, {"CODEX_HOME", "/c"}}, "chatgpt", "/c/config.toml"},
      {Platform::Other, {{"HOME", "/h"}, {"CODEX_HOME", "/c"}}, "codex", "/c/config.toml"},
      {Platform::Windows, {{"HOME", "/h"}}, "chatgpt", "/h/.codex/config.toml"},
      {Platform::Other, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, "cursor", "/h/.cursor/mcp.json"},
      {Platform::Other, {{"HOME", "/h"}}, "claude_code", "/h/.claude.json"},
      {Platform::Other, {{"HOME", "/h"}, {"CLAUDE_CONFIG_DIR", "/cc"}}, "claude_code", "/cc/.claude.json"},
      {Platform::Windows, {{"USERPROFILE", "/u"}, {"CLAUDE_CONFIG_DIR", "/cc"}}, "claude_code", "/cc/.claude.json"},
      {Platform::Other, {{"HOME", "/h"}, {"CLAUDE_CONFIG_DIR", ""}}, "claude_code", "/h/.claude.json"},
      {Platform::Other, {{"HOME", "/h"}}, "opencode", "/h/.config/opencode/opencode.json"},
      {Platform::MacOs, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, "opencode", "/x/opencode/opencode.json"},
      {Platform::Other, {{"HOME", "/h"}}, "not_an_app", "/h/.config/opencode/opencode.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config_path(env_of(c.platform, c.vars), c.id), c.expected) << c.id;
}

TEST(Catalogue, OpenCodeFileIsJsonThenJsoncThenJson) {
  TempDir home;
  // The environment is built once and stays const while the answers below change, so config_path
  // looks at the disk on each call.
  const auto env = env_of(Platform::Other, {{"HOME", home.path().string()}});
  const auto folder = home.path() / ".config" / "opencode";
  EXPECT_EQ(config_path(env, "opencode"), folder / "opencode.json");
  fs::create_directories(folder);
  write_text(folder / "opencode.jsonc", "{}");
  EXPECT_EQ(config_path(env, "opencode"), folder / "opencode.jsonc");
  // With both files present the .json one wins; .jsonc is chosen when it stands alone.
  write_text(folder / "opencode.json", "{}");
  EXPECT_EQ(config_path(env, "opencode"), folder / "opencode.json");
}

TEST(Catalogue, FindProgramOnThisPlatformWantsAnExecutableRegularFile) {
  TempDir dir;
  const auto a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  make_program(a / "claude", fs::perms(0644));  // not executable
  // Folders usually carry execute bits, so a test of the mode alone would accept this one as a
  // program.
  fs::create_directories(b / "claude");          // a folder
  make_program(c / "claude", fs::perms(0700));
  make_program(c / "codex.exe");
  AiAppEnv env;
  env.program_dirs = {a, b, c};
  EXPECT_EQ(find_program(env, "claude"), c / "claude");
  // Without the Windows platform no extension is tried, so codex.exe does not answer for "codex".
  EXPECT_EQ(find_program(env, "codex"), std::nullopt);

  // Once its mode allows execution, the file in `a` beats the one in `c`, because folders are
  // searched in order and the first match is taken.
  make_program(a / "claude", fs::perms(0755));
  EXPECT_EQ(find_program(env, "claude"), a / "claude");
}

TEST(Catalogue, FindProgramOnWindowsTriesExeThenCmdPerFolder) {
  TempDir dir;
  const auto early = dir.path() / "early", late = dir.path() / "late";
  make_program(late / "claude.cmd");
  make_program(late / "claude.exe", fs::perms(0644));  // Windows has no execute bit
  make_program(late / "claude");
  AiAppEnv env;
  // Setting the platform selects the Windows rules on whichever system runs the test.
  env.platform = Platform::Windows;
  env.program_dirs = {early, late};
  EXPECT_EQ(find_program(env, "claude"), late / "claude.exe");
  // Both extensions are tried in one folder before the next is searched, so a .cmd in `early`
  // beats a .exe in `late`.
  make_program(early / "claude.cmd");
  EXPECT_EQ(find_program(env, "claude"), early / "claude.cmd");
  // A folder named codex.exe is passed over and the search goes on to codex.cmd beside it.
  fs::create_directories(early / "codex.exe");
  make_program(early / "codex.cmd");
  EXPECT_EQ(find_program(env, "codex"), early / "codex.cmd");
}

// Which apps each platform sees in a home laid out as the test says.
std::vector<std::string> present(const AiAppEnv& env) {
  // Ids are collected in catalogue order, so expected lists must follow that order, not the order
  // in which a test creates its folders.
  std::vector<std::string> ids;
  for (const auto& app : kAiApps)
    if (is_installed(env, app.id)) ids.emplace_back(app.id);
  return ids;
}

TEST(Catalogue, PresenceOnLinux) {
  TempDir home;
  auto env = env_of(Platform::Other, {{"HOME", home.path().string()}});
  // env_of adds fixed install places such as /opt/homebrew/bin. They are replaced here, or a
  // program installed on the test machine would show up as present.
  env.program_dirs = {home.path() / "bin"};
  EXPECT_EQ(present(env), std::vector<std::string>{});

  fs::create_directories(home.path() / ".config" / "Claude");
  fs::create_directories(home.path() / ".cursor");
  write_text(home.path() / ".claude.json", "{}");
  fs::create_directories(home.path() / ".config" / "opencode");
  EXPECT_EQ(present(env),
            (std::vector<std::string>{"claude_desktop", "cursor", "claude_code", "opencode"}));

  // Programs alone make the command-line apps present; ChatGPT is never present here.
  TempDir other;
  auto bare = env_of(Platform::Other, {{"HOME", other.path().string()}});
  bare.program_dirs = {other.path() / "bin"};
  // A program called chatgpt is created as well, to show that it does not count.
  for (const char* name : {"claude", "codex", "opencode", "chatgpt"}) make_program(other.path() / "bin" / name);
  EXPECT_EQ(present(bare), (std::vector<std::string>{"claude_code", "codex", "opencode"}));
}

// Claude Code keeps its file in CLAUDE_CONFIG_DIR when that is set, and only there.
TEST(Catalogue, ClaudeCodeIsPresentThroughItsFileInItsConfigFolder) {
  TempDir home;
  const auto folder = home.path() / "claude-config";
  auto env = env_of(Platform::Other, {{"HOME", home.path().string()}, {"CLAUDE_CONFIG_DIR", folder.string()}});
  env.program_dirs.clear();
  write_text(home.path() / ".claude.json", "{}");
  // The file in HOME exists but is not looked at, because CLAUDE_CONFIG_DIR points to a folder
  // that has none yet.
  EXPECT_FALSE(is_installed(env, "claude_code"));
  fs::create_directories(folder);
  write_text(folder / ".claude.json", "{}");
  EXPECT_TRUE(is_installed(env, "claude_code"));
}

TEST(Catalogue, CodexHomeServesBothCodexAndChatgpt) {
  TempDir home;
  const auto codex = home.path() / "codex-home";
  auto env = env_of(Platform::MacOs, {{"HOME", home.path().string()}, {"CODEX_HOME", codex.string()}});
  env.program_dirs.clear();
  env.app_dirs = {home.path() / "Applications"};
  EXPECT_FALSE(is_installed(env, "codex"));
  fs::create_directories(codex);
  // The bare folder is enough for Codex; no config.toml has been written.
  EXPECT_TRUE(is_installed(env, "codex"));
  EXPECT_EQ(config_path(env, "chatgpt"), config_path(env, "codex"));
  // Sharing the configuration file does not make ChatGPT present. On macOS it takes the
  // ChatGPT.app bundle.
  EXPECT_FALSE(is_installed(env, "chatgpt"));
  fs::create_directories(home.path() / "Applications" / "ChatGPT.app");
  EXPECT_TRUE(is_installed(env, "chatgpt"));
}

TEST(Catalogue, PresenceOnMacOsUsesApplicationBundles) {
  TempDir home;
  auto env = env_of(Platform::MacOs, {{"HOME", home.path().string()}});
  env.program_dirs.clear();
  // The first folder is never created, so the search has to get past a missing one to find the
  // bundles in the second.
  env.app_dirs = {home.path() / "System", home.path() / "Applications"};
  // The Linux Claude folder means nothing on macOS.
  fs::create_directories(home.path() / ".config" / "Claude");
  EXPECT_EQ(present(env), std::vector<std::string>{});
  for (const char* bundle : {"Claude.app", "Cursor.app"})
    fs::create_directories(home.path() / "Applications" / bundle);
  EXPECT_EQ(present(env), (std::vector<std::string>{"claude_desktop", "cursor"}));
}

TEST(Catalogue, PresenceOnWindows) {
  TempDir root;
  const auto home = root.path() / "home", local = root.path() / "local";
  fs::create_directories(home);
  auto without_local = env_of(Platform::Windows, {{"USERPROFILE", home.string()}});
  without_local.program_dirs.clear();
  // These folders exist before the first check, yet without LOCALAPPDATA nothing leads to them.
  fs::create_directories(local / "Programs" / "ChatGPT");
  fs::create_directories(local / "Programs" / "cursor");
  fs::create_directories(local / "AnthropicClaude");
  // Without LOCALAPPDATA ChatGPT is never present, Cursor only through .cursor.
  EXPECT_EQ(present(without_local), std::vector<std::string>{});
  fs::create_directories(home / ".cursor");
  EXPECT_EQ(present(without_local), std::vector<std::string>{"cursor"});
  // Removed so that Cursor can be found below only through its folder under Programs. fs::remove
  // deletes a folder only while it is empty.
  fs::remove(home / ".cursor");

  auto with_local =
      env_of(Platform::Windows, {{"USERPROFILE", home.string()}, {"LOCALAPPDATA", local.string()}});
  with_local.program_dirs.clear();
  EXPECT_EQ(present(with_local), (std::vector<std::string>{"claude_desktop", "chatgpt", "cursor"}));

  // The Store package counts for ChatGPT; the Claude folder in APPDATA for Claude Desktop.
  fs::remove_all(local);
  fs::create_directories(local / "Packages" / "OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0");
  EXPECT_EQ(present(with_local), std::vector<std::string>{"chatgpt"});
  // APPDATA is not set in this environment, so the folder is found through the AppData/Roaming
  // default under the home.
  fs::create_directories(home / "AppData" / "Roaming" / "Claude");
  EXPECT_EQ(present(with_local), (std::vector<std::string>{"claude_desktop", "chatgpt"}));
}

}  // namespace
}  // namespace vorel::mcp_install
