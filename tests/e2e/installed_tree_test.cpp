// The program as `cmake --install` lays it out, run from where it was installed: staged
// under a DESTDIR as a package build does it, and installed to a prefix of its own (with a
// blank in it) as someone building from source does. The installed program finds its
// module and its resources, runs its own engine for an AI app, opens its window, and makes
// its menu entry the handler of vorel:// links instead of writing an entry of its own.
#include "desktop_fixture.h"

namespace vorel::e2e {
namespace {

namespace fs = std::filesystem;

// cmake --install of this build, one component, to `prefix` under `destdir` (none when empty).
void install(const fs::path& destdir, const fs::path& prefix, const std::string& component) {
  test::RunOptions options;
  if (!destdir.empty()) options.env["DESTDIR"] = destdir.string();
  options.timeout = 300s;
  auto installed = test::run_process({test::on_path("cmake"), "--install", VOREL_TEST_BINARY_DIR, "--prefix",
                                      prefix.string(), "--component", component},
                                     options);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
}

// The answers of `vorel mcp-stdio` to one line of input, with no resources named: the
// program must find its own.
test::ProcessResult bridge(const fs::path& exe, const fs::path& data, const std::string& line) {
  test::RunOptions options;
  options.env["VOREL_HOME"] = data.string();
  options.env["VOREL_RESOURCES"] = std::nullopt;
  options.input = line + "\n";
  options.timeout = 120s;
  return test::run_process({exe.string(), "mcp-stdio"}, options);
}

const std::string kToolsList = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";

class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    staged_ = new test::TempDir();
    install(staged_->path(), "/usr", "app");
    install(staged_->path(), "/usr", "release-tools");
  }
  static void TearDownTestSuite() {
    delete staged_;
    staged_ = nullptr;
  }
  static fs::path usr() { return staged_->path() / "usr"; }

  static test::TempDir* staged_;
};

test::TempDir* InstalledTree::staged_ = nullptr;

TEST_F(InstalledTree, HoldsTheProgramItsModuleResourcesAndDesktopFiles) {
  for (const char* file : {"bin/vorel", "bin/vorel-release", "lib/vorel/libvorel-desktop.so",
                           "lib/vorel/resources/vorel-engine", "lib/vorel/resources/web/index.html",
                           "share/applications/vorel.desktop", "share/icons/hicolor/16x16/apps/vorel.png",
                           "share/icons/hicolor/256x256/apps/vorel.png",
                           "share/metainfo/example.vorel.Vorel.metainfo.xml", "share/man/man1/vorel.1.gz",
                           "share/man/man1/vorel-release.1.gz", "share/doc/vorel/copyright"})
    EXPECT_TRUE(fs::is_regular_file(usr() / file)) << file;
  // The entry names the program where the package puts it, not where it was staged.
  const std::string entry = test::read_text(usr() / "share/applications/vorel.desktop");
  EXPECT_NE(entry.find("\nExec=/usr/bin/vorel %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/vorel;\n"), std::string::npos) << entry;

  // The validators that distributions and software centres run.
  for (const auto& check : std::vector<std::vector<std::string>>{
           {test::on_path("desktop-file-validate"), (usr() / "share/applications/vorel.desktop").string()},
           {test::on_path("appstreamcli"), "validate", "--no-net", "--explain",
            (usr() / "share/metainfo/example.vorel.Vorel.metainfo.xml").string()}}) {
    auto result = test::run_process(check);
    EXPECT_EQ(result.status, 0) << check[0] << ":\n" << result.out << result.err;
  }
  auto page = test::run_process({test::on_path("man"), "--warnings", "-l", "-Tutf8",
                                 (usr() / "share/man/man1/vorel.1.gz").string()});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_TRUE(page.err.empty()) << page.err;
  EXPECT_FALSE(page.out.empty());
}

TEST_F(InstalledTree, TheInstalledProgramRunsItsOwnEngineForAnAiApp) {
  auto version = test::run_process({(usr() / "bin/vorel").string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_FALSE(version.out.empty());

  test::TempDir data;
  auto answer = bridge(usr() / "bin/vorel", data.path(), kToolsList);
  EXPECT_EQ(answer.status, 0) << answer.err;
  EXPECT_NE(answer.out.find("\"id\":7,\"result\""), std::string::npos) << answer.out << answer.err;
  EXPECT_NE(answer.out.find("add_element"), std::string::npos) << answer.out;
}

// Resources lost from an installed tree: the reason names the path that is missing.
TEST_F(InstalledTree, MissingResourcesAreReportedByPath) {
  test::TempDir copy;
  fs::copy(usr(), copy.path() / "usr", fs::copy_options::recursive);
  const fs::path resources = copy.path() / "usr/lib/vorel/resources";
  fs::remove_all(resources);
  test::TempDir data;
  auto answer = bridge(copy.path() / "usr/bin/vorel", data.path(), kToolsList);
  EXPECT_EQ(answer.status, 0) << answer.err;
  EXPECT_NE(answer.out.find("\"id\":7,\"error\""), std::string::npos) << answer.out;
  EXPECT_NE(answer.out.find((resources / "vorel-engine").string()), std::string::npos) << answer.out;
}

// Installed to a prefix of its own (a blank in it, so the entry's Exec is quoted), with the
// prefix's share/ first among the system data folders as a desktop would have it.
TEST(InstalledToAPrefix, OpensItsWindowAndHandsVorelLinksToItsMenuEntry) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  DesktopHome home;
  test::TempDir dir;
  const fs::path prefix = dir.path() / "my apps" / "vorel";
  install({}, prefix, "app");
  const std::string entry = test::read_text(prefix / "share/applications/vorel.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (prefix / "bin/vorel").string() + "\" %u\n"), std::string::npos) << entry;
  auto valid = test::run_process({test::on_path("desktop-file-validate"), (prefix / "share/applications/vorel.desktop").string()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  Env env = home.env(display.name());
  env["VOREL_RESOURCES"] = std::nullopt;
  // The prefix comes first; the system's folders stay (GLib finds its schemas there).
  env["XDG_DATA_DIRS"] = (prefix / "share").string() + ":/usr/local/share:/usr/share";
  env["XDG_CURRENT_DESKTOP"] = "X-Generic";
  Background app({(prefix / "bin/vorel").string()}, env, dir.path() / "app.out", dir.path() / "app.err");
  ASSERT_TRUE(app.started());
  const bool shown = wait_until([&] {
    return visible_windows(display.name(), "Vorel").size() == 1 && home.served(" GET / 200");
  });
  EXPECT_TRUE(shown) << home.access_log() << display_report(display.name(), "installed", &app, dir.path() / "app.err");

  // The scheme goes to the installed entry; nothing of our own is written beside it. A link
  // opened as desktops open one (GIO, through the entry's Exec line) reaches the window.
  EXPECT_TRUE(wait_until([&] {
    return test::read_text(home.home / ".config/mimeapps.list").find("x-scheme-handler/vorel=vorel.desktop") !=
           std::string::npos;
  }, 30s));
  EXPECT_FALSE(fs::exists(home.home / ".local/share/applications/vorel-url-handler.desktop"));
  test::RunOptions desktop;
  desktop.env = env;
  auto opened = test::run_process({test::on_path("gio"), "open", "vorel://settings/ai"}, desktop);
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(wait_until([&] { return home.served(" GET /org/local/settings/ai 200"); }))
      << home.access_log() << test::read_text(dir.path() / "app.err");
}

}  // namespace
}  // namespace vorel::e2e
