// What the tests of the real window share: a virtual X display of their own (Xvfb), a
// temporary home for the desktop shell, background processes with their output in files,
// and waiting by polling with generous limits (the machine may be loaded).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace vorel::e2e {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s,
                       std::chrono::milliseconds step = 100ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

inline std::vector<std::string> environment_with(const Env& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (auto eq = entry.find('='); eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// A process running in the background with standard output and error in files (they may
// be long: the browser's own processes write there too) and standard input from /dev/null.
class Background {
 public:
  // `own_group`: the process leads a process group of its own. A test that stops it with
  // SIGSTOP needs that: the kernel continues a stopped group when the group becomes
  // orphaned, which the test's own group may at any time (a process whose parent lies
  // outside it ends), while a group whose leader's parent is this test stays whole.
  Background(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& out,
             const std::filesystem::path& err, int stdout_fd = -1, bool own_group = false) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto env_strings = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { kill_now(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the process has ended (-1 for a signal), or nothing yet.
  std::optional<int> exit_status() {
    if (status_ || pid_ <= 0) return status_;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return std::nullopt;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    signal_ = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return status_;
  }

  // For failure reports: how the process stands now.
  std::string state() {
    if (pid_ <= 0) return "never started";
    if (!exit_status()) return "process " + std::to_string(pid_) + " still running";
    if (signal_) return "process " + std::to_string(pid_) + " ended by signal " + std::to_string(signal_);
    return "process " + std::to_string(pid_) + " exited with status " + std::to_string(*status_);
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return exit_status().has_value(); }, limit, 50ms);
    return exit_status();
  }

  void kill_now() {
    if (pid_ <= 0 || exit_status()) return;
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    status_ = -1;
    signal_ = SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int signal_ = 0;
};

// An X server for this test alone: Xvfb picks a free display number itself (-displayfd)
// and tells it, so parallel tests never race for one.
// -noreset: by default the server resets whenever its last client leaves, and drops the
// connections that are still being set up at that moment. Every poll here is a client that
// comes and goes, so the shell starting beside a poll could find its display refused
// ("cannot open the display"), and a failed start then showed no box at all.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    server_ = std::make_unique<Background>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 "-noreset"},
        Env{}, "/dev/null", "/dev/null", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& name() const { return name_; }  // empty when Xvfb did not start
  ~VirtualDisplay() = default;

 private:
  std::unique_ptr<Background> server_;
  std::string name_;
};

// X tools that timed out, died or complained, kept for the failure reports: a tool that hangs
// looks like a window that never came.
inline std::vector<std::string>& x_tool_trouble() {
  static std::vector<std::string> trouble;
  return trouble;
}

// A query or a key press takes well under a second even on a loaded machine; one that hangs
// (seen: xdotool left waiting for the server's answer to its connection) is given up soon,
// so that a poll asks again instead of spending half its time on one call.
inline test::ProcessResult x_tool(const std::string& display, const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit = 10s) {
  test::RunOptions options;
  options.env = {{"DISPLAY", display}};
  options.timeout = limit;
  const auto started = std::chrono::steady_clock::now();
  auto result = test::run_process(argv, options);
  if (result.timed_out || result.signal || !result.err.empty()) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    line += "(" + display + "): " + (result.timed_out ? "timed out" : "status " + std::to_string(result.status)) +
            " after " + std::to_string(took.count()) + " ms " + result.err;
    x_tool_trouble().push_back(line);
  }
  return result;
}

inline std::string tool_path(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (std::filesystem::exists(std::string(dir) + name)) return std::string(dir) + name;
  return name;
}

// The ids of the visible windows whose name is exactly `name`.
inline std::vector<std::string> visible_windows(const std::string& display, const std::string& name) {
  auto found = x_tool(display, {tool_path("xdotool"), "search", "--onlyvisible", "--name", "^" + name + "$"});
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Width and height of a window, from xdotool.
inline std::pair<int, int> window_size(const std::string& display, const std::string& id) {
  auto geometry = x_tool(display, {tool_path("xdotool"), "getwindowgeometry", id}).out;
  auto at = geometry.find("Geometry: ");
  if (at == std::string::npos) return {0, 0};
  int width = 0, height = 0;
  std::sscanf(geometry.c_str() + at + 10, "%dx%d", &width, &height);
  return {width, height};
}

// A temporary home for one desktop shell: its data folder, its XDG folders, its display.
struct DesktopHome {
  test::TempDir root;
  std::filesystem::path home = root / "home";
  std::filesystem::path data = root / "data";

  DesktopHome() {
    std::filesystem::create_directories(home / "Downloads");
    std::filesystem::create_directories(home / ".cache");
  }

  Env env(const std::string& display) const {
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GSETTINGS_BACKEND", "memory"},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"VOREL_HOME", data.string()},
            {"VOREL_RESOURCES", test::resources_dir().string()}};
  }

  std::string access_log() const { return test::read_text(data / "engine-access.log"); }
  bool served(const std::string& request_line) const {
    return access_log().find(request_line) != std::string::npos;
  }
};

inline std::filesystem::path artefact_dir() {
  auto dir = std::filesystem::path(VOREL_TEST_BINARY_DIR) / "e2e-artefacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// Every viewable window on the display with its size, position and name, and the window
// that has the keyboard focus.
inline std::string describe_display(const std::string& display) {
  auto listed = x_tool(display, {tool_path("python3"), (test::source_dir() / "tests/e2e/x_windows.py").string()});
  if (listed.status != 0) return "(cannot list the windows: " + listed.err + ")";
  return listed.out;
}

// A picture of the whole screen kept in the artefacts folder, named after the running test
// and `label`; says where it went.
inline std::string keep_screenshot(const std::string& display, const std::string& label) {
  std::string name = label;
  if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name() + "-" + label;
  for (char& c : name)
    if (c == '/') c = '_';
  auto shot = artefact_dir() / (name + ".png");
  auto taken = x_tool(display, {tool_path("import"), "-window", "root", shot.string()}, 30s);
  if (taken.status != 0) return "(no screenshot: " + taken.err + ")";
  return shot.string();
}

// What a failed wait on the display reports: the windows, a screenshot, the state of the
// process under test and the end of its error output.
inline std::string display_report(const std::string& display, const std::string& label, Background* process = nullptr,
                                  const std::filesystem::path& err = {}) {
  std::string report = "\n--- visible windows on " + display + ":\n" + describe_display(display);
  report += "--- screenshot: " + keep_screenshot(display, label) + "\n";
  for (const auto& line : x_tool_trouble()) report += "--- X tool trouble: " + line + "\n";
  if (process) report += "--- " + process->state() + "\n";
  if (!err.empty()) {
    auto text = test::read_text(err);
    if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
    report += "--- standard error:\n" + text;
  }
  return report;
}

}  // namespace vorel::e2e
