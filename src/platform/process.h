// Child processes with their three standard streams on pipes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorel::platform {

// One end of a pipe. Move-only; closes on destruction.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();

  // One read; 0 means end of file.
  std::expected<std::size_t, std::string> read_some(std::span<std::byte> buffer);
  // Waits until a read would not block (data, end of file or an error) or `timeout` has
  // passed: true when readable.
  std::expected<bool, std::string> wait_readable(std::chrono::milliseconds timeout);
  // Writes everything or fails. Writing to a pipe whose reader is gone fails with the
  // broken-pipe error text; it never raises SIGPIPE in this process.
  std::expected<void, std::string> write_all(std::span<const std::byte> data);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// How a process ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  bool signaled = false;
  // "exit code: N", or "signal: N" for a process ended by a signal.
  std::string text() const;
};

// Where a child's standard input, output and error go.
enum class ChildStreams {
  Pipes,    // three pipes, whose other ends the Child holds
  PipesButErrors,  // pipes for input and output; standard error is this process's own
  Inherit,  // this process's own three streams
  Null,     // the null device: nothing in, everything out discarded
};

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program itself
  // Added to (or replacing in) this process's own environment for the child; a later pair
  // wins over an earlier one of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  ChildStreams streams = ChildStreams::Pipes;
};

// A started child. The three pipe ends are public so that their owners can take them
// (the standard-input writer and two reader threads). Destroying a Child neither waits
// for nor kills the process: use wait/kill explicitly.
class Child {
 public:
  PipeEnd stdin_pipe;
  PipeEnd stdout_pipe;
  PipeEnd stderr_pipe;

  static std::expected<Child, std::string> spawn(const SpawnOptions& options);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  // The exit status if the process has ended (reaping it), else nothing. Never blocks.
  std::optional<ExitStatus> try_wait();
  // Waits without limit. Nothing when there is no status to have: no process was started,
  // or something else in this process reaped it.
  std::optional<ExitStatus> wait();
  // Forced end (SIGKILL); the caller then waits. Does nothing once the process was reaped,
  // so that a recycled process id is never hit.
  void kill();
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// For a process that answers its parent on standard output: returns a descriptor of
// standard output as it is now, and points standard output at standard error from here on,
// so that whatever a library prints cannot mix with the answers.
std::expected<PipeEnd, std::string> claim_standard_output();

}  // namespace vorel::platform
