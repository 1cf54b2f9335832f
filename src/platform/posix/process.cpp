#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/os_error.h"

extern char** environ;

namespace vorel::platform {
namespace {

// Keeps SIGPIPE away from this process for one write to a pipe whose reader may be gone:
// blocked in this thread only, and a SIGPIPE that the write raised is taken back out of
// the pending set. Nothing process-wide changes, so the rest of the program (and every
// library in it) keeps whatever SIGPIPE handling it chose.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  // After a write failed with EPIPE: drops the SIGPIPE it raised, keeping errno.
  void discard_raised_signal() {
    if (was_pending_) return;
    int saved = errno;
    timespec no_wait{};
    while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
    errno = saved;
  }

 private:
  sigset_t pipe_only_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

// A pipe descriptor moved above the three standard ones when it landed on one of them,
// so that placing the child's ends on 0, 1 and 2 never meets a descriptor already there.
std::expected<PipeEnd, std::string> above_standard_streams(int fd) {
  PipeEnd end(fd);
  if (fd > 2) return end;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return std::unexpected(last_os_error_text());
  return PipeEnd(lifted);
}

// A pipe whose two ends are close-on-exec: no other child ever inherits them.
std::expected<void, std::string> make_pipe(PipeEnd& read_end, PipeEnd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error_text());
  auto reader = above_standard_streams(fds[0]);
  auto writer = above_standard_streams(fds[1]);
  if (!reader) return std::unexpected(reader.error());
  if (!writer) return std::unexpected(writer.error());
  read_end = std::move(*reader);
  write_end = std::move(*writer);
  return {};
}

// This process's environment with the given pairs put over it; a later pair wins.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::set<std::string> replaced;
  for (const auto& pair : overrides) replaced.insert(pair.first);
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!replaced.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    bool overridden_later = false;
    for (std::size_t j = i + 1; j < overrides.size(); ++j)
      overridden_later = overridden_later || overrides[j].first == overrides[i].first;
    if (!overridden_later) entries.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ExitStatus status_from(int wait_status) {
  if (WIFSIGNALED(wait_status)) return ExitStatus{WTERMSIG(wait_status), true};
  return ExitStatus{WEXITSTATUS(wait_status), false};
}

// The file actions and attributes of one spawn, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PipeEnd::~PipeEnd() { close(); }

void PipeEnd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, std::string> PipeEnd::read_some(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

std::expected<bool, std::string> PipeEnd::wait_readable(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1'000'000)));
    if (ready > 0) return true;
    if (ready == 0) {
      if (left.count() <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

std::expected<void, std::string> PipeEnd::write_all(std::span<const std::byte> data) {
  SigpipeGuard guard;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EPIPE) guard.discard_raised_signal();
      return std::unexpected(last_os_error_text());
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string ExitStatus::text() const {
  return (signaled ? "signal: " : "exit code: ") + std::to_string(code);
}

std::expected<Child, std::string> Child::spawn(const SpawnOptions& options) {
  Child child;
  PipeEnd child_stdin, child_stdout, child_stderr;
  const bool pipes = options.streams == ChildStreams::Pipes || options.streams == ChildStreams::PipesButErrors;
  if (pipes) {
    if (auto made = make_pipe(child_stdin, child.stdin_pipe); !made) return std::unexpected(made.error());
    if (auto made = make_pipe(child.stdout_pipe, child_stdout); !made)
      return std::unexpected(made.error());
  }
  if (options.streams == ChildStreams::Pipes) {
    if (auto made = make_pipe(child.stderr_pipe, child_stderr); !made)
      return std::unexpected(made.error());
  }

  // A relative program names a file from this process's folder, not from the child's.
  std::error_code ec;
  std::filesystem::path program = std::filesystem::absolute(options.program, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));

  SpawnSetup setup;
  if (pipes) {
    posix_spawn_file_actions_adddup2(&setup.actions, child_stdin.fd(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, child_stdout.fd(), 1);
  }
  if (options.streams == ChildStreams::Pipes) {
    posix_spawn_file_actions_adddup2(&setup.actions, child_stderr.fd(), 2);
  } else if (options.streams == ChildStreams::Null) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors that a library opened without close-on-exec never reach the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());

  // The child starts with no blocked signals and with SIGPIPE at its default, whatever
  // this process set up for itself.
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &pipe_only);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args{program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = merged_environment(options.env);
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                         envp.data());
  if (rc != 0) return std::unexpected(os_error_text(rc));
  child.pid_ = pid;
  return child;
}

Child::Child(Child&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(other.pid_),
      reaped_(other.reaped_),
      status_(other.status_) {
  other.pid_ = -1;
  other.reaped_ = false;
  other.status_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
    other.reaped_ = false;
    other.status_.reset();
  }
  return *this;
}

std::optional<ExitStatus> Child::try_wait() {
  if (pid_ < 0 || reaped_) return status_;
  int wait_status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid_), &wait_status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  reaped_ = true;
  // ECHILD: something else in this process reaped it; the status is lost.
  if (done > 0) status_ = status_from(wait_status);
  return status_;
}

std::optional<ExitStatus> Child::wait() {
  if (pid_ < 0 || reaped_) return status_;
  int wait_status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid_), &wait_status, 0);
  } while (done < 0 && errno == EINTR);
  reaped_ = true;
  if (done > 0) status_ = status_from(wait_status);
  return status_;
}

std::expected<PipeEnd, std::string> claim_standard_output() {
  int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answers < 0) return std::unexpected(last_os_error_text());
  PipeEnd end(answers);
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return std::unexpected(last_os_error_text());
  return end;
}

void Child::kill() {
  if (pid_ > 0 && !reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace vorel::platform
