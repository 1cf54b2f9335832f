// The desktop shell as a user meets it: the real `vorel` on a virtual display, with the
// real companion engine, in a temporary home.
#include "desktop_fixture.h"

#include <signal.h>

#include <sys/stat.h>

#include <cmath>
#include <future>
#include <thread>

#include "config/settings.h"
#include "engine/engine.h"
#include "http/loopback.h"

namespace vorel::e2e {
namespace {

class DesktopApp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "Xvfb did not start"; }

  std::unique_ptr<Background> start(const std::vector<std::string>& args = {}, const std::string& tag = "first",
                                    bool own_group = false) {
    std::vector<std::string> argv{test::vorel_exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<Background>(argv, env(), dir / (tag + ".out"), dir / (tag + ".err"), -1, own_group);
    EXPECT_TRUE(process->started());
    return process;
  }

  test::ProcessResult run_again(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::vorel_exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.env = env();
    options.timeout = 60s;
    return test::run_process(argv, options);
  }

  Env env() const { return home.env(display.name()); }
  std::string stderr_of(const std::string& tag) const { return test::read_text(dir / (tag + ".err")); }

  // What the screen and the process `tag` show, for a failed wait.
  std::string report(const std::string& label, Background& app, const std::string& tag = "first") {
    return display_report(display.name(), label, &app, dir / (tag + ".err"));
  }

  // The one visible "Vorel" window of `app` (tagged `tag`), once it is there.
  std::string wait_for_one_window(Background& app, const std::string& tag = "first") {
    std::string window;
    const bool found = wait_until([&] {
      auto ids = visible_windows(display.name(), "Vorel");
      if (ids.size() == 1) window = ids[0];
      return !window.empty();
    });
    EXPECT_TRUE(found) << "no single visible \"Vorel\" window" << report(tag + "-window", app, tag);
    return window;
  }

  // The one visible "Vorel" window, once it is there and the engine served the page.
  std::string wait_for_window_and_page(Background& app) {
    const std::string window = wait_for_one_window(app);
    EXPECT_TRUE(wait_until([&] { return home.served(" GET / 200") && home.served(" GET /api/settings 200"); }))
        << home.access_log();
    return window;
  }

  // The browser paints a little after the page has its data, later still on a busy
  // machine: shots are taken until two in a row are the same and hold more than the bare
  // page frame (a blank page compresses to about 12 kB).
  bool take_settled_screenshot(const std::filesystem::path& shot) {
    auto previous = dir / "previous.png";
    return wait_until(
        [&] {
          std::error_code ec;
          std::filesystem::rename(shot, previous, ec);
          auto taken = x_tool(display.name(), {tool_path("import"), "-window", "root", shot.string()}, 30s);
          if (taken.status != 0) return false;
          auto now = test::read_text(shot);
          return now.size() > 20000 && now == test::read_text(previous);
        },
        60s, 500ms);
  }

  bool visible(const std::string& window) {
    auto ids = visible_windows(display.name(), "Vorel");
    return std::find(ids.begin(), ids.end(), window) != ids.end();
  }

  // Gives `window` the keyboard focus and checks that the server moved it there: without a
  // window manager, keys go wherever the focus is.
  bool focus(const std::string& window) {
    auto focused = x_tool(display.name(), {tool_path("xdotool"), "windowfocus", "--sync", window});
    auto now = x_tool(display.name(), {tool_path("xdotool"), "getwindowfocus"});
    return focused.status == 0 && now.status == 0 && now.out == window + "\n";
  }

  // Types `keys` (xdotool's names) into the focused window.
  bool press(const std::string& keys) { return x_tool(display.name(), {tool_path("xdotool"), "key", keys}).status == 0; }

  VirtualDisplay display;
  DesktopHome home;
  test::TempDir dir;
};

TEST_F(DesktopApp, OpensItsWindowOnTheEnginePage) {
  auto app = start();
  const std::string window = wait_for_window_and_page(*app);
  ASSERT_FALSE(window.empty());
  // The browser area is 1280 x 800 under a menu bar.
  auto [width, height] = window_size(display.name(), window);
  EXPECT_EQ(width, 1280);
  EXPECT_GT(height, 800);
  EXPECT_LT(height, 900);
  // The page asks for its data after it loaded: wait for it so the picture shows it all.
  EXPECT_TRUE(wait_until([&] { return home.served(" GET /api/designs 200"); }));
  auto shot = artefact_dir() / "desktop-window.png";
  EXPECT_TRUE(take_settled_screenshot(shot)) << "the screen did not settle on a painted page" << report("settle", *app);
  EXPECT_FALSE(app->exit_status()) << stderr_of("first");
}

// A window that stays blank (a test hook withholds the first paint, as some drivers do with
// the default renderer) gives way, after kFirstPaintSeconds, to a start with the safe
// settings, which later starts use at once.
TEST_F(DesktopApp, AWindowLeftBlankStartsAgainWithTheSafeRendererSettingsAndLaterStartsKeepThem) {
  auto variables = env();
  variables["VOREL_TEST_BROWSE_WITHHOLD_PAINT"] = "1";
  {
    Background app({test::vorel_exe().string()}, variables, dir / "blank.out", dir / "blank.err", -1, true);
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(wait_until([&] {
      return stderr_of("blank").find("renderer settings: DMABUF renderer off, compositing off (asked for with "
                                     "--safe-graphics)") != std::string::npos;
    }, 90s)) << stderr_of("blank");
    const std::string err = stderr_of("blank");
    EXPECT_NE(err.find("renderer settings: DMABUF renderer on, compositing on (the default)"), std::string::npos) << err;
    EXPECT_NE(err.find("the first page was not painted within 10 s of loading; starting again with the safe renderer "
                       "settings"), std::string::npos) << err;
    EXPECT_TRUE(app.wait_exit(30s).has_value()) << "the blank start did not give way";
    EXPECT_NE(test::read_text(home.data / "safe-graphics").find("not painted"), std::string::npos);
    // The new start has a window of its own.
    EXPECT_TRUE(wait_until([&] { return visible_windows(display.name(), "Vorel").size() == 1; }, 60s))
        << report("safe-start", app, "blank");
    ::kill(-app.pid(), SIGTERM);  // its process group: the new start too
  }
  EXPECT_TRUE(wait_until([&] { return visible_windows(display.name(), "Vorel").empty(); }, 30s));
  // Remembered: the next start uses them at once, and says why.
  auto later = start({}, "later", true);
  EXPECT_TRUE(wait_until([&] { return stderr_of("later").find("renderer settings:") != std::string::npos; }, 30s));
  EXPECT_NE(stderr_of("later").find("DMABUF renderer off, compositing off (remembered in " +
                                    (home.data / "safe-graphics").string()),
            std::string::npos)
      << stderr_of("later");
}

// Pixels of the toolkit's own window colour in the browser's part of a screenshot: the
// page never paints it, so any such pixel is a spot the browser left unpainted.
long bare_window_pixels(const std::filesystem::path& shot, int top) {
  auto counted = test::run_process({tool_path("convert"), shot.string(), "-crop", "1280x780+0+" + std::to_string(top),
                                    "+repage", "-fill", "black", "+opaque", "#F6F5F4", "-format", "%[fx:mean*w*h]",
                                    "info:"},
                                   {});
  return counted.status == 0 ? std::lround(std::stod(counted.out)) : -1;
}

TEST_F(DesktopApp, ClosedMenusLeaveNoPatchesOnThePage) {
  auto app = start();
  const std::string window = wait_for_window_and_page(*app);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until([&] { return home.served(" GET /api/designs 200"); }));
  auto shot = artefact_dir() / "menus-closed.png";
  ASSERT_TRUE(take_settled_screenshot(shot)) << report("settle", *app);
  const int top = window_size(display.name(), window).second - 800 + 10;
  ASSERT_EQ(bare_window_pixels(shot, top), 0);

  // The page changes under the menus (all of it selected), then the menus of the bar open
  // one after another and close, as a user browsing them does.
  ASSERT_TRUE(focus(window));
  ASSERT_TRUE(press("ctrl+a"));
  for (int round = 0; round < 5; ++round) {
    for (const char* key : {"F10", "Right", "Right", "Escape"}) {
      ASSERT_TRUE(press(key));
      std::this_thread::sleep_for(200ms);
    }
  }
  ASSERT_TRUE(take_settled_screenshot(shot)) << report("after-menus", *app);
  EXPECT_EQ(bare_window_pixels(shot, top), 0) << "see " << shot;
}

TEST_F(DesktopApp, LaterStartsComeToTheFirstCopy) {
  auto app = start();
  const std::string window = wait_for_window_and_page(*app);
  ASSERT_FALSE(window.empty());

  // Hidden behind the user's back; a plain second start brings it back and exits 0.
  x_tool(display.name(), {tool_path("xdotool"), "windowunmap", "--sync", window});
  ASSERT_FALSE(visible(window));
  auto second = run_again({});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.err.empty()) << second.err;
  EXPECT_TRUE(wait_until([&] { return visible(window); }));
  EXPECT_EQ(visible_windows(display.name(), "Vorel").size(), 1u);

  // A join link opens the live-join page in the first copy.
  auto joined = run_again({"vorel://join/abcdefghijklmnop_-42#k=v"});
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_TRUE(wait_until([&] { return home.served(" GET /org/local/live/join 200"); })) << home.access_log();

  // An invalid link is not handed over; the start still exits 0 and nothing opens.
  auto invalid = run_again({"vorel://join/short"});
  EXPECT_EQ(invalid.status, 0) << invalid.err;
  EXPECT_EQ(visible_windows(display.name(), "Vorel").size(), 1u);
  EXPECT_FALSE(app->exit_status()) << stderr_of("first");
}

// Whether process `pid` holds a whole-file lock on `file` (as /proc/locks lists them:
// "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"). Looking does not take
// the lock, so the holder never sees a rival.
bool holds_lock(pid_t pid, const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  std::istringstream locks(test::read_text("/proc/locks"));
  const std::string holder = " " + std::to_string(pid) + " ";
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(holder) != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

// A link clicked while the app is still starting: the later start finds the lock held but
// no instance.ipc yet. The first copy is stopped the moment it holds the lock, so that it
// is slow there for certain.
TEST_F(DesktopApp, ALinkGivenAsTheAppStartsReachesTheFirstCopy) {
  std::filesystem::create_directories(home.data);
  test::write_text(home.data / "instance.lock", "");  // an earlier run's, so that it can be watched
  auto app = start({}, "first", /*own_group=*/true);  // stopped below: nothing else may continue it
  ASSERT_TRUE(wait_until([&] { return holds_lock(app->pid(), home.data / "instance.lock"); }, 60s, 1ms))
      << report("lock", *app);
  ::kill(app->pid(), SIGSTOP);
  ASSERT_FALSE(std::filesystem::exists(home.data / "instance.ipc")) << "the first copy served before it was stopped";

  auto joining = std::async(std::launch::async, [&] { return run_again({"vorel://join/abcdefghijklmnop_-42#k=v"}); });
  EXPECT_EQ(joining.wait_for(1500ms), std::future_status::timeout) << "the later start did not wait";
  ::kill(app->pid(), SIGCONT);
  auto joined = joining.get();
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_TRUE(joined.err.empty()) << joined.err;

  const std::string window = wait_for_one_window(*app);
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(wait_until([&] { return home.served(" GET /org/local/live/join 200"); })) << home.access_log();
  EXPECT_EQ(visible_windows(display.name(), "Vorel").size(), 1u);
  EXPECT_FALSE(app->exit_status()) << stderr_of("first");
}

TEST_F(DesktopApp, AStartWithALinkOpensItsPage) {
  auto app = start({"--some-switch", "vorel://settings/", "vorel://settings/ai/tools?focus=claude"});
  EXPECT_TRUE(wait_until([&] { return home.served(" GET /org/local/settings 200"); })) << home.access_log();
  EXPECT_FALSE(home.served(" GET / 200")) << home.access_log();
  EXPECT_EQ(visible_windows(display.name(), "Vorel").size(), 1u);
}

TEST_F(DesktopApp, QuitFromTheKeyboardStopsTheEngineItStarted) {
  auto app = start();
  const std::string window = wait_for_window_and_page(*app);
  ASSERT_FALSE(window.empty());
  auto settings = config::read_settings(home.data);
  ASSERT_TRUE(settings);
  ASSERT_TRUE(http::engine_healthy(settings->port));

  ASSERT_TRUE(focus(window)) << report("focus", *app);
  ASSERT_TRUE(press("ctrl+q")) << report("key", *app);
  EXPECT_EQ(app->wait_exit(60s), 0) << report("quit", *app);
  EXPECT_FALSE(http::engine_healthy(settings->port));
  EXPECT_TRUE(visible_windows(display.name(), "Vorel").empty());
}

TEST_F(DesktopApp, ClosingTheWindowLeavesAnAdoptedEngineRunning) {
  auto engine = engine::ensure_engine(home.data, test::resources_dir());
  ASSERT_TRUE(engine) << engine.error();
  auto app = start();
  const std::string window = wait_for_window_and_page(*app);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(config::read_settings(home.data)->port, engine->port());  // adopted, not started anew

  auto closed = test::run_process({tool_path("python3"), (test::source_dir() / "tests/e2e/close_window.py").string(), window},
                                  {.input = "", .env = {{"DISPLAY", display.name()}}, .cwd = {}, .timeout = 30s});
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(app->wait_exit(60s), 0) << report("closed", *app);
  EXPECT_TRUE(http::engine_healthy(engine->port()));
}

// A start that fails shows its reason in a message box, and only the box: no main window
// comes up behind it. It ends with status 1 once the box is closed.
TEST_F(DesktopApp, FailedStartsAreShownAndNothingStays) {
  test::TempDir empty_resources;
  test::TempDir elsewhere;
  test::write_text(elsewhere / "file", "");
  struct Case {
    std::string name;
    Env changes;
    std::string message;
  };
  const Case cases[] = {
      {"engine", {{"VOREL_RESOURCES", empty_resources.path().string()}},
       "The Vorel engine is missing: " + (empty_resources.path() / "vorel-engine").string() + " was not found."},
      {"data", {{"VOREL_HOME", (elsewhere / "file" / "data").string()}},
       "Vorel cannot create its data folder " + (elsewhere / "file" / "data").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto variables = env();
    for (const auto& [name, value] : c.changes) variables[name] = value;
    Background app({test::vorel_exe().string()}, variables, dir / (c.name + ".out"), dir / (c.name + ".err"));
    const std::string box = wait_for_one_window(app, c.name);
    ASSERT_FALSE(box.empty());
    EXPECT_LT(window_size(display.name(), box).first, 1000);
    EXPECT_NE(stderr_of(c.name).find(c.message), std::string::npos) << stderr_of(c.name);

    ASSERT_TRUE(focus(box)) << report(c.name + "-focus", app, c.name);
    ASSERT_TRUE(press("Return")) << report(c.name + "-key", app, c.name);
    EXPECT_EQ(app.wait_exit(60s), 1) << report(c.name + "-answered", app, c.name);
    EXPECT_TRUE(wait_until([&] { return visible_windows(display.name(), "Vorel").empty(); }))
        << report(c.name + "-gone", app, c.name);
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "file" / "data"));
}

TEST_F(DesktopApp, WithoutADisplayItSaysSoAndExits1) {
  auto variables = env();
  variables["DISPLAY"] = std::nullopt;
  test::RunOptions options;
  options.env = variables;
  auto result = test::run_process({test::vorel_exe().string()}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Vorel cannot open its window: cannot open a display"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(home.data / "settings.json"));  // no engine was started
}

}  // namespace
}  // namespace vorel::e2e
