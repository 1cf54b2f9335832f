// The desktop menu's connect action: what it tells the user for each outcome.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "mcp_install/install.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace vorel::mcp_install {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

constexpr std::string_view kExe = "/opt/vorel/vorel";

// Both the home and the program folder lie inside the caller's temporary folder. The `bin` folder
// is never created, so an app is found only through what a test puts in the home.
AiAppEnv home_env(const fs::path& home) {
  AiAppEnv env;
  env.home = home;
  env.program_dirs = {home / "bin"};
  return env;
}

TEST(ConnectAiApp, OutcomeTextsForEachCase) {
  TempDir home;
  const auto env = home_env(home.path());

  // The home is still empty, so Cursor counts as absent: a plain message, not an error, and
  // nothing may be written.
  auto absent = connect_outcome(env, kExe, "cursor");
  EXPECT_EQ(absent.text, "Cursor was not found on this computer.");
  EXPECT_FALSE(absent.error);
  EXPECT_TRUE(fs::is_empty(home.path()));

  // An empty `.cursor` folder is enough for Cursor to count as found.
  fs::create_directories(home.path() / ".cursor");
  auto no_exe = connect_outcome(env, "", "cursor");
  EXPECT_EQ(no_exe.text, "Could not connect Cursor.\n\ncannot find the path of the running Vorel executable");
  EXPECT_TRUE(no_exe.error);
  EXPECT_FALSE(fs::exists(home.path() / ".cursor" / "mcp.json"));

  auto connected = connect_outcome(env, kExe, "cursor");
  EXPECT_EQ(connected.text,
            "Cursor is connected to Vorel.\n\nRestart Cursor to see Vorel's tools. Vorel runs in the "
            "background when Cursor needs it.");
  EXPECT_FALSE(connected.error);
  EXPECT_NE(read_text(home.path() / ".cursor" / "mcp.json").find("\"/opt/vorel/vorel\""), std::string::npos);

  // Claude Code's settings lie directly in the home, and the comment inside this JSON is what
  // makes the edit refuse.
  write_text(home.path() / ".claude.json", "{\"mcpServers\": {}, // edited by hand\n}");
  auto failed = connect_outcome(env, kExe, "claude_code");
  EXPECT_EQ(failed.text,
            "Could not connect Claude Code.\n\nCan't edit .claude.json safely (it has comments). Copy "
            "the entry and paste it in.");
  EXPECT_TRUE(failed.error);
}

using test::ScopedEnv;

// Guards `shown`, which the action's thread fills while the test's thread waits.
std::mutex shown_mutex;
std::condition_variable shown_changed;
std::vector<std::pair<std::string, bool>> shown;

void record(std::string_view text, bool error) {
  std::lock_guard lock(shown_mutex);
  shown.emplace_back(text, error);
  shown_changed.notify_all();
}

// The action runs on its own thread, from this process's environment (the desktop's own data
// folder included), and shows its box.
TEST(ConnectAiApp, ActionShowsTheOutcomeFromItsOwnThread) {
  TempDir home;
  // This folder makes Claude Desktop count as found, looked up through HOME because
  // XDG_CONFIG_HOME is given no value.
  fs::create_directories(home.path() / ".config" / "Claude");
  ScopedEnv home_var("HOME", home.path().c_str());
  ScopedEnv config_var("XDG_CONFIG_HOME", nullptr);
  const std::string data = (home.path() / "data").string();
  ScopedEnv data_var("VOREL_HOME", data.c_str());
  platform::set_message_presenter(record);

  connect_ai_app("claude_desktop");
  std::unique_lock lock(shown_mutex);
  // The predicate also covers a box shown before the wait began; waiting releases the lock, so
  // `record` can take it.
  const bool done = shown_changed.wait_for(lock, std::chrono::seconds(60), [] { return !shown.empty(); });
  // Reset before the assertion, which leaves the test at once when it fails and would keep
  // `record` installed.
  platform::set_message_presenter(nullptr);
  ASSERT_TRUE(done);
  // 39 characters are the first sentence (37) and its two line breaks; the advice after them is
  // not compared.
  EXPECT_EQ(shown.front().first.substr(0, 39), "Claude Desktop is connected to Vorel.\n\n");
  EXPECT_FALSE(shown.front().second);
  const std::string file = read_text(home.path() / ".config" / "Claude" / "claude_desktop_config.json");
  EXPECT_NE(file.find("\"VOREL_HOME\": \"" + data + "\""), std::string::npos) << file;
}

}  // namespace
}  // namespace vorel::mcp_install
