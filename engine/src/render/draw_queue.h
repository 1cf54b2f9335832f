// The pictures that wait for a drawing worker, and the workers: a bounded queue, so that a
// flood of requests for pictures is refused at once rather than held.
//
// At most kMaxWorkers workers draw at once, each one picture at a time. At most
// `per_design` pictures of one design and `total` pictures in all are drawn or waiting;
// a request beyond either is refused as busy, at once. The bounds keep the server's threads
// free: every waiting request holds one, and `total` is well below the server's pool
// (server/design_routes.cpp), so health checks, the API and MCP are always served.
//
// Waiting requests are served in the order they came. A request whose asker has gone
// (`still_wanted` answers false, asked about every 100 ms while it waits) leaves the queue
// without being drawn.
//
// Workers are started when first needed and kept for the next picture; a worker that fails
// a picture is killed, reaped and replaced by a fresh one for the next request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "render/draw_worker.h"

namespace vorel::engine_program {

// Two workers: a slow picture does not hold up every other, while the memory that pictures
// may take stays at twice one worker's limit (2 x 2 GiB by default) on a machine that also
// runs the editor's browser. More would only split the same processor cores.
inline constexpr std::size_t kMaxWorkers = 2;

struct DrawQueueBounds {
  std::size_t per_design = 2;  // one being drawn and one waiting: an editor's view and a refresh
  std::size_t total = 8;       // two drawn, six waiting
};

using StillWanted = std::function<bool()>;

// Why a request was not drawn.
struct DrawRefusal {
  enum class Kind {
    Busy,       // the queue is full for this design or in all: try again later
    Abandoned,  // its asker went away while it waited
    Worker,     // the worker failed the picture (WorkerFailure)
  };
  Kind kind;
  WorkerFailure::Kind worker = WorkerFailure::Kind::Hostile;
  std::string reason;
};

struct DrawStats {
  std::uint64_t drawn = 0;      // requests a worker answered
  std::uint64_t busy = 0;       // refused as busy
  std::uint64_t abandoned = 0;  // left the queue unanswered
  std::uint64_t failed = 0;     // failed by their worker (crash, limit, deadline)
  std::uint64_t started = 0;    // workers started
  std::size_t waiting = 0, drawing = 0;  // now
};

class DrawQueue {
 public:
  DrawQueue(std::filesystem::path program, DrawLimits limits, DrawQueueBounds bounds = {});
  ~DrawQueue();
  DrawQueue(const DrawQueue&) = delete;
  DrawQueue& operator=(const DrawQueue&) = delete;

  // The request drawn by a worker, after its turn in the queue (see above). `design` is the
  // design's id, for the bound per design.
  std::expected<DrawAnswer, DrawRefusal> draw(std::string_view design, const DrawRequest& request,
                                              const StillWanted& still_wanted = {});

  const DrawLimits& limits() const { return limits_; }
  DrawStats stats() const;

 private:
  struct Ticket;
  std::unique_ptr<DrawWorker> take_worker(std::unique_lock<std::mutex>& lock);
  void give_back(std::unique_ptr<DrawWorker> worker);

  const std::filesystem::path program_;
  const DrawLimits limits_;
  const DrawQueueBounds bounds_;

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::map<std::string, std::size_t, std::less<>> per_design_;
  std::size_t in_queue_ = 0;                       // drawn or waiting
  std::deque<std::uint64_t> waiting_;              // tickets in the order they came
  std::uint64_t next_ticket_ = 0;
  std::vector<std::unique_ptr<DrawWorker>> idle_;  // warm workers between pictures
  std::size_t busy_workers_ = 0;                   // drawing, or being started
  DrawStats stats_;
};

}  // namespace vorel::engine_program
