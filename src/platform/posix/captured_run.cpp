#include "platform/captured_run.h"

#include <poll.h>

#include <array>
#include <cstddef>
#include <thread>

namespace vorel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the program itself ended, its children may hold the pipes open for much longer.
constexpr std::chrono::milliseconds kLingerAfterExit{500};
constexpr std::chrono::milliseconds kPollStep{20};

// One read from a pipe that poll found ready; closes the pipe at its end or on an error.
void drain_once(PipeEnd& pipe, std::string& into) {
  std::array<std::byte, 16384> buffer;
  auto got = pipe.read_some(buffer);
  if (!got || *got == 0) {
    pipe.close();
    return;
  }
  into.append(reinterpret_cast<const char*>(buffer.data()), *got);
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left < std::chrono::milliseconds(0)) return 0;
  return static_cast<int>(std::min(left, kPollStep).count());
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  auto tenths = timeout.count() / 100;
  std::string text = std::to_string(tenths / 10);
  // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::to_string(...)` (an insert
  // at the front of a fresh string) as an overlapping copy.
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text;
}

}  // namespace

std::expected<CapturedRun, std::string> run_captured(const SpawnOptions& options,
                                                     std::chrono::milliseconds timeout) {
  auto started = Child::spawn(options);
  if (!started) return std::unexpected(started.error());
  Child child = std::move(*started);
  child.stdin_pipe.close();  // the program reads end of file at once

  const auto deadline = Clock::now() + timeout;
  CapturedRun run;
  std::optional<ExitStatus> status;
  std::optional<Clock::time_point> ended_at;
  while (Clock::now() < deadline) {
    if (!status) status = child.try_wait();
    if (status && !ended_at) ended_at = Clock::now();
    const bool pipes_open = child.stdout_pipe.is_open() || child.stderr_pipe.is_open();
    if (status && (!pipes_open || Clock::now() - *ended_at > kLingerAfterExit)) break;
    if (!pipes_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds_until(deadline)));
      continue;
    }
    std::array<pollfd, 2> fds{pollfd{child.stdout_pipe.fd(), POLLIN, 0},
                              pollfd{child.stderr_pipe.fd(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), milliseconds_until(deadline)) <= 0) continue;
    if (fds[0].revents != 0) drain_once(child.stdout_pipe, run.out);
    if (fds[1].revents != 0) drain_once(child.stderr_pipe, run.err);
  }
  if (!status) status = child.try_wait();
  if (!status) {
    child.kill();
    child.wait();
    return std::unexpected("it did not finish within " + seconds_text(timeout) + " s");
  }
  run.status = *status;
  return run;
}

}  // namespace vorel::platform
