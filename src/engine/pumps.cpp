#include "engine/pumps.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/line_splitter.h"
#include "engine/ready_line.h"
#include "platform/crash_report.h"

namespace vorel::engine {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// Calls on_line for every line until end of file, a read error or output that is not text.
void read_lines(platform::PipeEnd& pipe, const std::function<void(std::string)>& on_line) {
  LineSplitter splitter;
  std::array<std::byte, kReadBuffer> buffer;
  for (;;) {
    auto got = pipe.read_some(buffer);
    if (!got) return;
    // Zero bytes is end of file; the unfinished last line still counts, even as a ready line
    // without LF.
    if (*got == 0) {
      if (auto last = splitter.finish()) on_line(std::move(*last));
      return;
    }
    for (auto& line : splitter.feed(std::span(buffer).first(*got))) on_line(std::move(line));
    // Asked only after the loop above, so the good lines before the unreadable one are still
    // delivered.
    if (splitter.failed()) return;
  }
}

void discard_rest(platform::PipeEnd& pipe) {
  std::array<std::byte, kReadBuffer> buffer;
  for (;;) {
    auto got = pipe.read_some(buffer);
    if (!got || *got == 0) return;
  }
}

// Shared by the two pumps of one engine: the second to reach the end of its stream looks
// at how the engine ended, by then with all of its output in the tail.
struct CrashCheck {
  explicit CrashCheck(CrashWatch w) : watch(std::move(w)) {}
  CrashWatch watch;
  std::atomic<int> pumps_running{2};
};

void stream_ended(const std::shared_ptr<CrashCheck>& check, const OutputTail& tail) {
  if (check && check->pumps_running.fetch_sub(1) == 1) (void)report_engine_crash(check->watch, tail);
}

void pump_output(platform::PipeEnd pipe, std::shared_ptr<OutputTail> tail, StartSender sender,
                 std::shared_ptr<CrashCheck> check) {
  bool ready_sent = false;
  read_lines(pipe, [&](std::string line) {
    if (!ready_sent) {
      if (auto port = parse_ready_line(line)) {
        sender.send_ready(*port);
        ready_sent = true;
        return;
      }
    }
    tail->append(std::move(line));
  });
  { StartSender closing = std::move(sender); }
  discard_rest(pipe);
  stream_ended(check, *tail);
}

void pump_errors(platform::PipeEnd pipe, std::shared_ptr<OutputTail> tail, std::shared_ptr<CrashCheck> check) {
  read_lines(pipe, [&](std::string line) { tail->append(std::move(line)); });
  discard_rest(pipe);
  stream_ended(check, *tail);
}

// The streams end as the process dies; its exit status follows a moment later.
constexpr std::chrono::seconds kExitAfterStreams{5};

}  // namespace

// Which report wins: the engine's own, written by its signal handler before it died, has
// the stack and is kept; this one, with the last output lines instead, is written only when
// the engine left none (a handler that could not run, or an engine without one). The engine's
// report is complete before its streams end, so looking for its process id here cannot miss it.
std::optional<std::filesystem::path> report_engine_crash(const CrashWatch& watch, const OutputTail& tail) {
  auto status = platform::peek_child_exit(watch.pid, kExitAfterStreams);
  if (!status || !status->signaled || !platform::is_crash_signal(status->code)) return std::nullopt;
  for (const auto& report : platform::list_crash_reports(watch.crashes_dir))
    if (report.program == "vorel-engine" && report.pid == watch.pid) return std::nullopt;
  platform::CrashReport report{
      .program = "vorel-engine",
      .version = watch.version,
      .signal = status->code,
      .unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count(),
      .pid = watch.pid,
      .frames = {},
      .notes = tail.lines(),
  };
  auto written = platform::write_crash_report(watch.crashes_dir, report);
  if (!written) return std::nullopt;
  platform::prune_crash_reports(watch.crashes_dir);
  return *written;
}

StartChannel::Outcome StartChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The condition also covers a message sent before the wait began, and wake-ups without cause.
  changed_.wait_until(lock, deadline, [this] { return ready_ || closed_; });
  // Tested before closed_: both may be set by the time the waiter wakes, and the port must not be
  // lost.
  if (ready_) return {Kind::Ready, *ready_};
  if (closed_) return {Kind::Closed};
  return {Kind::TimedOut};
}

void StartChannel::send_ready(uint16_t port) {
  std::lock_guard lock(mutex_);
  if (!ready_ && !closed_) ready_ = port;
  changed_.notify_all();
}

void StartChannel::send_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

StartSender::~StartSender() {
  // A moved-from sender holds no channel, so passing it along closes nothing; only the final
  // holder does.
  if (channel_) channel_->send_closed();
}

void StartSender::send_ready(uint16_t port) {
  if (channel_) channel_->send_ready(port);
}

void start_output_pumps(platform::PipeEnd output, platform::PipeEnd errors,
                        std::shared_ptr<OutputTail> tail, StartSender sender, std::optional<CrashWatch> crash) {
  auto check = crash ? std::make_shared<CrashCheck>(std::move(*crash)) : nullptr;
  // A thread that cannot be created drops what it was given: a lost output pump reads as
  // Closed to the start, which then stops the engine.
  try {
    std::thread(pump_output, std::move(output), tail, std::move(sender), check).detach();
  } catch (const std::system_error&) {
  }
  try {
    std::thread(pump_errors, std::move(errors), std::move(tail), check).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace vorel::engine
