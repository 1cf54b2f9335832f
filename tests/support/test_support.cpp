/*
 * Runs real child processes for the tests and looks after the folders, environment variables and
 * files around them. run_process is the centre: merged_env builds the child's environment, the
 * child starts with its three standard streams on pipes, and one poll loop feeds and drains them
 * until both outputs close or the deadline passes. npm_packages and image_pixels go through it,
 * using on_path to turn a tool's name into the path it needs. TempDir and ScopedEnv undo their
 * change in the destructor.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/file_lock.h"

extern char** environ;

namespace vorel::test {

std::expected<std::filesystem::path, std::string> npm_packages(const std::string& folder,
                                                                const std::vector<std::string>& packages) {
  const auto dir = std::filesystem::path(VOREL_TEST_BINARY_DIR) / folder;
  // The marker holds the wanted list itself, one package per line, so {"a", "b"} is stored as
  // "a\nb\n". The comparison is textual: the same packages in another order install again.
  const auto marker = dir / "installed";
  std::string wanted;
  for (const auto& package : packages) wanted += package + "\n";
  std::filesystem::create_directories(dir);
  auto lock = platform::FileLock::open(dir / "install.lock");
  if (!lock || !lock->lock()) return std::unexpected("cannot lock " + (dir / "install.lock").string());
  // The marker is written last: a package.json appears long before the rest of a package.
  if (!std::filesystem::exists(marker) || read_text(marker) != wanted) {
    RunOptions install;
    install.cwd = dir;
    install.timeout = std::chrono::seconds(300);
    std::vector<std::string> argv = {on_path("npm"), "install", "--no-audit", "--no-fund", "--loglevel=error",
                                     "--fetch-retries=1", "--fetch-retry-mintimeout=1000",
                                     "--fetch-retry-maxtimeout=5000", "--fetch-timeout=60000", "--prefix", dir.string()};
    argv.insert(argv.end(), packages.begin(), packages.end());
    auto r = run_process(argv, install);
    // Returning before the marker is written makes the next call with this list try the install
    // again.
    if (r.status != 0) return std::unexpected(r.timed_out ? "npm install timed out" : r.err);
    write_text(marker, wanted);
  }
  return dir / "node_modules";
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("vorel-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a name in use leads to
    // another random one and a folder is adopted only if this call made it.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which would end the program if it
  // happened in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Starts from this process's variables, then applies the overrides, so an override wins and
// nullopt removes an inherited one. Splitting at the first '=' keeps later ones in the value:
// "A=b=c" is A with "b=c".
std::vector<std::string> merged_env(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 0,
  // 1 and 2 do not carry the flag and stay open. A child holding in[1] would not see the end of
  // its own input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp and args hold pointers into env_strings and argv, so both must stay alive and unchanged
  // until posix_spawn returns.
  auto env_strings = merged_env(options);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held out[1] or err[1] itself, the reads below
  // would not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    // posix_spawn returns the error number, so the message comes from rc and not from errno.
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  ProcessResult result;
  // A child may exit without reading its input. With SIGPIPE ignored, the write then fails with
  // EPIPE instead of killing the test program; the setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could hang both sides: the child stuck on a full output
    // pipe, this process stuck on a full input pipe.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // poll skips negative descriptors and clears their revents, so a closed stream drops out
    // without changing the array's layout.
    fds[0].fd = out_open ? out[0] : -1;
    fds[1].fd = err_open ? err[0] : -1;
    poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can arrive with data still in the pipe, so it leads to a read as well; the stream
      // counts as closed once read returns 0 or fails.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      else (i == 0 ? out_open : err_open) = false;
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int wstatus = 0;
  // Also reaps a child killed at the deadline, which would otherwise stay a zombie. Its status
  // stays -1 and signal becomes SIGKILL.
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

// Only the pointer to the name is kept, so the name must outlive the object, as a literal does.
// The old value is copied because setenv may invalidate what getenv returned; an empty old_ means
// the variable was not set.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_, old_->c_str(), 1);
  else unsetenv(name_);
}

// A file that cannot be opened gives an empty string, which has_exited relies on for a process
// that is gone.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_exited(long pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain ") ", so the last one is taken: in "7 (a) b) Z 1"
  // the state letter is Z.
  const auto after_name = stat.rfind(") ");
  return after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") == 0;
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string on_path(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  for (std::size_t start = 0; start <= path.size();) {
    // The last entry has no colon after it, so npos is cut to the length. For "/a:/b", start goes
    // 0, 3, 6 and the loop ends.
    std::size_t end = std::min(path.find(':', start), path.size());
    auto candidate = std::filesystem::path(path.substr(start, end - start)) / name;
    if (std::filesystem::exists(candidate)) return candidate.string();
    start = end + 1;
  }
  return name;
}

std::string image_pixels(const std::filesystem::path& image, const std::vector<std::pair<int, int>>& points) {
  // For the point (1, 2) the format becomes "%w x %h %[pixel:p{1,2}]". A failure comes back as
  // text too, so a test's comparison prints the reason.
  std::string format = "%w x %h";
  for (auto [x, y] : points) format += " %[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
  auto read = run_process({on_path("convert"), image.string(), "-format", format, "info:"});
  return read.status == 0 ? read.out : "convert failed: " + read.err;
}

std::filesystem::path vorel_exe() { return VOREL_TEST_EXE; }
std::filesystem::path resources_dir() { return VOREL_TEST_RESOURCES_DIR; }
std::filesystem::path test_program(const std::string& name) {
  return std::filesystem::path(VOREL_TEST_BINARY_DIR) / "test-programs" / name;
}
std::filesystem::path source_dir() { return VOREL_TEST_SOURCE_DIR; }

}  // namespace vorel::test
