// The two threads that read a started engine's standard output and standard error, and
// the channel on which the output pump reports the ready line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/output_tail.h"
#include "platform/process.h"

namespace vorel::engine {

// One sender (the standard-output pump), one receiver (the starting thread).
class StartChannel {
 public:
  enum class Kind { Ready, Closed, TimedOut };
  struct Outcome {
    Kind kind;
    uint16_t port = 0;  // for Ready
  };

  // The first thing sent, or TimedOut when nothing came before the deadline. A ready line
  // wins over a close that followed it.
  Outcome wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  friend class StartSender;
  void send_ready(uint16_t port);
  void send_closed();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<uint16_t> ready_;
  bool closed_ = false;
};

// The sending side. Dropping it closes the channel, so a pump that ends for any reason
// (end of file, a read error, a thread that never started) always reads as Closed.
class StartSender {
 public:
  explicit StartSender(std::shared_ptr<StartChannel> channel) : channel_(std::move(channel)) {}
  StartSender(StartSender&&) noexcept = default;
  StartSender& operator=(StartSender&&) = delete;
  StartSender(const StartSender&) = delete;
  StartSender& operator=(const StartSender&) = delete;
  ~StartSender();

  void send_ready(uint16_t port);

 private:
  std::shared_ptr<StartChannel> channel_;
};

// The engine whose output the pumps read, for a crash report when it dies of a crash signal.
struct CrashWatch {
  long pid = -1;
  std::filesystem::path crashes_dir;  // the data folder's crashes/
  std::string version;                // what the engine was told it is (VOREL_APP_VERSION)
};

// Once both output streams of the engine `watch` names have ended: when it died of a crash
// signal (within a few seconds of the end) and wrote no report of its own, writes one with
// its last output lines, and keeps at most platform::kCrashReportsKept. The path written,
// or nothing. Leaves the process for its owner to reap.
std::optional<std::filesystem::path> report_engine_crash(const CrashWatch& watch, const OutputTail& tail);

// Starts both pumps on detached threads that own their pipe and share the tail, so they
// outlive the start and the Engine record safely; each ends when its pipe reaches end of
// file. The output pump sends the first valid ready line's port; every other line of both
// streams goes to the tail. Output that is not text stops the line reading (the output
// pump then closes the channel), but the pipe is still read to its end and discarded:
// the engine is never blocked on a full pipe nor broken by a closed one. With `crash`, the
// pump that ends last calls report_engine_crash.
void start_output_pumps(platform::PipeEnd output, platform::PipeEnd errors,
                        std::shared_ptr<OutputTail> tail, StartSender sender,
                        std::optional<CrashWatch> crash = std::nullopt);

}  // namespace vorel::engine
