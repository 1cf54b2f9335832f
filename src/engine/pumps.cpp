/*
 * Turns the engine's two output pipes into lines for the shared tail and a single port for the
 * thread waiting on the start. Each pump reads lines while it can, then goes on draining its pipe.
 * The output pump owns the sender, whose destruction closes the channel, so the waiting thread
 * hears of a port, a close or its own deadline.
 */
#include "engine/pumps.h"

#include <array>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/line_splitter.h"
#include "engine/ready_line.h"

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

void pump_output(platform::PipeEnd pipe, std::shared_ptr<OutputTail> tail, StartSender sender) {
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
  // The sender is gone by now, so a waiting start learns of the close at once and not only when
  // the pipe ends.
  discard_rest(pipe);
}

void pump_errors(platform::PipeEnd pipe, std::shared_ptr<OutputTail> tail) {
  read_lines(pipe, [&](std::string line) { tail->append(std::move(line)); });
  discard_rest(pipe);
}

}  // namespace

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
                        std::shared_ptr<OutputTail> tail, StartSender sender) {
  // A thread that cannot be created drops what it was given: a lost output pump reads as
  // Closed to the start, which then stops the engine.
  try {
    // The tail is copied here because the second thread still needs it.
    std::thread(pump_output, std::move(output), tail, std::move(sender)).detach();
  } catch (const std::system_error&) {
  }
  try {
    std::thread(pump_errors, std::move(errors), std::move(tail)).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace vorel::engine
