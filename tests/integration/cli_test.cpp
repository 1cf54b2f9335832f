// The built `vorel` executable run as a process: exact output and exit status per mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace vorel::test {
namespace {

const std::string kUsage =
    "usage: vorel mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> "
    "[--remove]\nmodes: mcp-stdio, mcp-install, mcp-status, --version\n";

ProcessResult run_vorel(const std::vector<std::string>& args, const std::filesystem::path& home) {
  std::vector<std::string> argv{vorel_exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env["VOREL_HOME"] = home.string();
  options.env["XDG_DATA_HOME"] = (home / "xdg").string();
  return run_process(argv, options);
}

TEST(Cli, VersionSwitchesPrintTheVersionAndNothingElse) {
  TempDir home;
  for (auto args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--version", "mcp-stdio", "--whatever"}}) {
    auto r = run_vorel(args, home.path() / "data");
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "0.1.5\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
}

TEST(Cli, UnknownCommandsExit2WithTheUsage) {
  TempDir home;
  for (const std::string word : {"", "MCP-STDIO", "vorel:/", "vorel:", "help", "mcp-stdi"}) {
    auto r = run_vorel({word}, home.path());
    EXPECT_EQ(r.status, 2) << "word: " << word;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown command `" + word + "`\n" + kUsage);
  }
}

TEST(Cli, OtaHealthExits0AndCreatesNothing) {
  TempDir home;
  const auto data = home.path() / "data";
  RunOptions options;
  options.env["VOREL_HOME"] = data.string();
  options.env["XDG_DATA_HOME"] = (home.path() / "xdg").string();
  options.env["HOME"] = home.path().string();
  auto r = run_process({vorel_exe().string(), "--ota-health", "extra"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// Switches, `-v` among them, and links go to the desktop mode. Run from a copy of the
// executable without the desktop module beside it, the mode fails loudly with exit 1.
TEST(Cli, DesktopWordsLoadTheDesktopModuleAndReportWhenItIsMissing) {
  TempDir dir;
  const auto copy = dir.path() / "vorel";
  std::filesystem::copy_file(vorel_exe(), copy);
  for (const std::string word : {"", "-v", "--after-update", "vorel://", "vorel://open?x=1"}) {
    std::vector<std::string> argv{copy.string()};
    if (!word.empty()) argv.push_back(word);
    RunOptions options;
    options.env["VOREL_HOME"] = (dir.path() / "data").string();
    auto r = run_process(argv, options);
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_TRUE(r.err.starts_with("cannot load the desktop module: ")) << word << ": " << r.err;
    EXPECT_NE(r.err.find("libvorel-desktop.so"), std::string::npos) << r.err;
  }
}

// The command-line modes must start like a plain program: the executable itself never
// links the GUI toolkit, the browser or the HTTPS client.
TEST(Cli, ExecutableLinksNoDesktopLibraries) {
  auto r = run_process({"/usr/bin/readelf", "-d", vorel_exe().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* library : {"gtk", "webkit", "curl", "archive", "glib"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

}  // namespace
}  // namespace vorel::test
