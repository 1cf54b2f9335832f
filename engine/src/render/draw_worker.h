// The engine's side of one drawing worker process (draw_process.h): started on demand,
// kept for the next request, and killed and reaped the moment it fails one.
//
// Not safe to share between threads: one request at a time, as the queue hands workers out
// (draw_queue.h).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "render/draw_frames.h"
#include "render/draw_process.h"

namespace vorel::engine_program {

// Why a worker gave no answer. The worker is gone by then.
struct WorkerFailure {
  enum class Kind {
    Unstartable,  // the program could not be started or written to
    Hostile,      // it crashed, ran out of memory or time, or answered nonsense
  };
  Kind kind;
  std::string reason;  // "it crashed (signal 11)", "it took more than 30 s", ...
};

class DrawWorker {
 public:
  // Starts `program --draw-worker ...` with the limits; its standard error is the engine's.
  static std::expected<DrawWorker, std::string> start(const std::filesystem::path& program, const DrawLimits& limits);

  DrawWorker(DrawWorker&&) noexcept = default;
  DrawWorker& operator=(DrawWorker&&) noexcept = default;
  // Ends the worker (its input closes; it is killed if it does not end at once) and reaps it.
  ~DrawWorker();

  // The answer to one request, waited for until the worker's time limit has passed (a little
  // over it: the worker stops a picture itself at its budget and says so). A worker that
  // fails is killed and reaped before this returns, and is not alive() any more.
  std::expected<DrawAnswer, WorkerFailure> draw(const DrawRequest& request);

  bool alive() const { return child_.pid() > 0 && !dead_; }
  long pid() const { return child_.pid(); }

 private:
  DrawWorker(platform::Child child, DrawLimits limits) : child_(std::move(child)), limits_(limits) {}
  // Kills and reaps the worker, and tells why it stopped (from its status, or `otherwise`).
  WorkerFailure end(const std::string& otherwise);

  platform::Child child_;
  DrawLimits limits_;
  bool dead_ = false;
};

// How long a picture may take before its worker is killed: the limit, and a moment for the
// worker's own answer that it stopped at its budget to arrive.
std::chrono::milliseconds draw_deadline(const DrawLimits& limits);
// The budget that a worker is given for a picture: it stops between layers past it.
std::chrono::milliseconds draw_budget(const DrawLimits& limits);

}  // namespace vorel::engine_program
