// The shell updating itself as a user's machine sees it: the release folder that users
// download (made by `vorel-release bundle` from this build) unpacked by tar in a temporary
// folder and run from there with nothing but its own resources, a release of a second build
// (the same code linked as version 9.0.0) bundled as the app layer, published with
// vorel-release and served by vorel-update-server, the real window on a virtual display. A critical release counts down, swaps the new build in and restarts;
// the new build's trial boot is confirmed once its engine answers, or, told to fail, rolls
// back to the first build, which runs again and never takes that release again.
#include "desktop_fixture.h"

#include <dirent.h>

#include <algorithm>

#include "config/version.h"

namespace vorel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNext = "9.0.0";
const fs::path kNextBuild = fs::path(VOREL_TEST_BINARY_DIR) / "next-version";

// `vorel-release bundle` of an app folder into `output`: the paths of the .tar.zst and the
// .zip it made.
std::vector<fs::path> bundle(const fs::path& app, const fs::path& output) {
  test::RunOptions options;
  options.timeout = 300s;
  auto made = test::run_process({VOREL_TEST_RELEASE_TOOL, "bundle", app.string(), output.string()}, options);
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<fs::path> files;
  std::istringstream lines(made.out);
  for (std::string line; std::getline(lines, line);) files.emplace_back(line);
  EXPECT_EQ(files.size(), 2u) << made.out;
  return files;
}

// Every process whose executable lies in `folder` (the shells started from the install).
std::vector<pid_t> processes_in(const fs::path& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string().starts_with(folder.string() + "/")) found.push_back(std::stoi(name));
  }
  return found;
}

class ShellUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    unpack_release_folder();
    start_server();
    publish();
  }

  void TearDown() override {
    for (pid_t pid : processes_in(install)) ::kill(pid, SIGKILL);
    if (server) server->kill_now();
  }

  void start_server() {
    fs::create_directories(release);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    server = std::make_unique<Background>(std::vector<std::string>{VOREL_TEST_UPDATE_SERVER, "--keep-alive", "2", "--publisher-token", "e2e-publisher", release.string()},
                                          Env{}, dir / "server.out", dir / "server.err", pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string line;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    const auto at = line.find("http://");
    ASSERT_NE(at, std::string::npos) << line << test::read_text(dir / "server.err");
    base = line.substr(at);
  }

  // The release folder of this build, as users unpack it.
  void unpack_release_folder() {
    auto made = bundle(test::vorel_exe().parent_path(), dir / "download");
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(made[0].filename(), "vorel-" + std::string(config::kShellVersion) + "-linux-x64.tar.zst");
    auto unpacked = test::run_process({test::on_path("tar"), "--zstd", "-xf", made[0].string(), "-C", dir.path().string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    ASSERT_TRUE(fs::is_regular_file(install / "resources/vorel-engine"));
  }

  // A critical release whose app layer is the second build bundled with the same resources.
  void publish() {
    const fs::path files = dir / "files";
    const fs::path next = dir / "next";
    fs::create_directories(next);
    for (const char* name : {"vorel", "libvorel-desktop.so"}) fs::copy_file(kNextBuild / name, next / name);
    fs::copy(test::vorel_exe().parent_path() / "resources", next / "resources", fs::copy_options::recursive);
    auto made = bundle(next, files);
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(made[1].filename(), "vorel-9.0.0-linux-x64.zip");
    test::write_text(files / "manifest.json", R"({"version":"9.0.0","asset":"linux-x64","critical":true,
      "app":{"version":"9.0.0","url":"vorel-9.0.0-linux-x64.zip"}})");
    auto published = test::run_process({VOREL_TEST_RELEASE_TOOL, "publish",
                                        (test::source_dir() / "tests/fixtures/keys/primary.key").string(),
                                        (files / "manifest.json").string(), release.string(), "--base", base});
    ASSERT_EQ(published.status, 0) << published.err;
  }

  Env env(bool fail_trial) const {
    Env vars = home.env(display.name());
    vars["VOREL_RESOURCES"] = std::nullopt;  // the folder's own
    vars["VOREL_UPDATE_URL"] = base;
    if (fail_trial) vars["VOREL_OTA_FAIL_TRIAL"] = "";
    return vars;
  }

  std::unique_ptr<Background> start(bool fail_trial) {
    return std::make_unique<Background>(std::vector<std::string>{(install / "vorel").string()}, env(fail_trial),
                                        dir / "shell.out", dir / "shell.err");
  }

  // The push channel is told until the shell has taken the release; a notice sent before
  // the channel connected would be lost.
  bool notify_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    return wait_until(
        [&] {
          if (done()) return true;
          test::run_process({test::on_path("curl"), "-s", "-H", "Authorization: Bearer e2e-publisher", "--data-binary", "release 9.0.0", base + "/api/update/notify"});
          return done();
        },
        limit, 2s);
  }

  std::string log() const { return test::read_text(home.data / "ota.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  std::string installed_version() const {
    return test::run_process({(install / "vorel").string(), "--version"}).out;
  }
  std::string report() const {
    return "\n--- ota.log\n" + log() + "\n--- shell stderr (tail)\n" + test::read_text(dir / "shell.err").substr(0, 4000);
  }

  VirtualDisplay display;
  DesktopHome home;
  test::TempDir dir;
  fs::path install = dir / "vorel";  // the folder the release archive holds
  fs::path release = dir / "release";
  std::string base;
  std::unique_ptr<Background> server;
};

TEST_F(ShellUpdate, ACriticalReleaseSwapsInTheNewBuildWhoseTrialIsConfirmed) {
  auto app = start(false);
  ASSERT_TRUE(notify_until([&] { return logged("app 9.0.0 downloaded"); }, 120s)) << report();
  ASSERT_TRUE(wait_until([&] { return visible_windows(display.name(), "Vorel").size() == 1; }, 60s)) << report();
  // The page shows the countdown of a critical release: the picture is kept.
  std::this_thread::sleep_for(2s);
  auto shot = artefact_dir() / "update-critical-countdown.png";
  EXPECT_EQ(x_tool(display.name(), {tool_path("import"), "-window", "root", shot.string()}, 30s).status, 0);

  ASSERT_TRUE(wait_until([&] { return logged("trial boot of 9.0.0"); }, 150s)) << report();
  EXPECT_TRUE(logged("restarting into 9.0.0"));
  EXPECT_EQ(app->wait_exit(30s), 0) << "the first build did not end after the swap";
  EXPECT_EQ(installed_version(), kNext + "\n");
  // The watcher asks the engine after 30 s.
  ASSERT_TRUE(wait_until([&] { return logged("9.0.0 confirmed; "); }, 120s)) << report();
  EXPECT_NE(test::read_text(home.data / "ota-state.json").find("\"trial\": null"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "vorel.prev"));
  // The engine runs from the install's resources too: only shells are counted.
  EXPECT_EQ(std::ranges::count_if(processes_in(install), [](pid_t pid) {
              std::error_code ec;
              return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "vorel";
            }),
            1)
      << "one shell runs, the new one";
}

TEST_F(ShellUpdate, ANewBuildThatFailsItsTrialGivesThePreviousOneBack) {
  auto app = start(true);
  ASSERT_TRUE(notify_until([&] { return logged("app 9.0.0 downloaded"); }, 120s)) << report();
  const std::string running(config::kShellVersion);
  ASSERT_TRUE(wait_until([&] { return logged("rolled back 9.0.0 -> " + running + " (forced by VOREL_OTA_FAIL_TRIAL)"); },
                         150s))
      << report();
  EXPECT_EQ(installed_version(), running + "\n");
  EXPECT_NE(test::read_text(home.data / "ota-state.json").find("\"app:9.0.0\""), std::string::npos);
  // The first build runs again, with its window, and is not offered that release again.
  ASSERT_TRUE(wait_until([&] { return visible_windows(display.name(), "Vorel").size() == 1; }, 90s)) << report();
  ASSERT_TRUE(notify_until([&] { return logged("9.0.0 is not installed here: FailedHereBefore"); }, 90s)) << report();
  EXPECT_FALSE(fs::exists(dir / "vorel.new"));
}

}  // namespace
}  // namespace vorel::e2e
