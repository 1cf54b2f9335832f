/*
 * Passes drawing requests to a bounded set of worker processes in order of arrival. Each caller's
 * thread carries its own request through draw: it is counted in, waits until its ticket is in
 * front and a worker slot is free, then draws with the lock released. mutex_ guards the counts,
 * tickets, idle workers and statistics. Once counted in, each return must run leave once, with the
 * lock held.
 */
#include "render/draw_queue.h"

#include <algorithm>
#include <chrono>

namespace vorel::engine_program {

DrawQueue::DrawQueue(std::filesystem::path program, DrawLimits limits, DrawQueueBounds bounds)
    : program_(std::move(program)), limits_(limits), bounds_(bounds) {}

DrawQueue::~DrawQueue() = default;

DrawStats DrawQueue::stats() const {
  std::lock_guard lock(mutex_);
  DrawStats now = stats_;
  now.waiting = waiting_.size();
  now.drawing = busy_workers_;
  return now;
}

std::expected<DrawAnswer, DrawRefusal> DrawQueue::draw(std::string_view design, const DrawRequest& request,
                                                       const StillWanted& still_wanted) {
  std::unique_lock lock(mutex_);
  auto counted = per_design_.find(design);
  // Both bounds count waiting and drawing requests alike, since places are held until leave runs.
  if (in_queue_ >= bounds_.total || (counted != per_design_.end() && counted->second >= bounds_.per_design)) {
    ++stats_.busy;
    return std::unexpected(DrawRefusal{DrawRefusal::Kind::Busy, {}, "too many pictures are being drawn"});
  }
  if (counted == per_design_.end()) counted = per_design_.emplace(std::string(design), 0).first;
  ++counted->second;
  ++in_queue_;
  // Whatever happens from here, the request leaves its places (the lock held).
  auto leave = [&] {
    // No other request can erase this entry while this one still counts in it.
    if (--counted->second == 0) per_design_.erase(counted);
    --in_queue_;
    turn_.notify_all();
  };

  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  while (waiting_.front() != ticket || busy_workers_ >= kMaxWorkers) {
    // The timeout lets still_wanted be asked again even when nothing wakes the queue.
    turn_.wait_for(lock, std::chrono::milliseconds(100));
    if (!still_wanted) continue;
    // Unlocked so that a slow callback does not hold up other requests.
    lock.unlock();
    const bool wanted = still_wanted();
    lock.lock();
    if (!wanted) {
      // A ticket left behind would block all later ones on reaching the front.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      ++stats_.abandoned;
      leave();
      return std::unexpected(DrawRefusal{DrawRefusal::Kind::Abandoned, {}, "the asker has gone"});
    }
  }
  waiting_.pop_front();
  ++busy_workers_;
  std::unique_ptr<DrawWorker> worker;
  if (!idle_.empty()) {
    worker = std::move(idle_.back());
    idle_.pop_back();
  }
  turn_.notify_all();
  lock.unlock();

  std::expected<DrawAnswer, WorkerFailure> answer =
      std::unexpected(WorkerFailure{WorkerFailure::Kind::Unstartable, "no worker"});
  bool started = false;
  if (!worker) {
    auto fresh = DrawWorker::start(program_, limits_);
    if (fresh) {
      worker = std::make_unique<DrawWorker>(std::move(*fresh));
      started = true;
    } else {
      answer = std::unexpected(WorkerFailure{WorkerFailure::Kind::Unstartable, fresh.error()});
    }
  }
  if (worker) answer = worker->draw(request);
  // A failed worker is gone already (reaped by draw); only a live one is kept.
  if (worker && !worker->alive()) worker.reset();

  lock.lock();
  --busy_workers_;
  // Returned under the lock that frees the slot, so the next request finds it instead of starting
  // another.
  if (worker) idle_.push_back(std::move(worker));
  if (started) ++stats_.started;
  ++(answer ? stats_.drawn : stats_.failed);
  leave();
  if (!answer) return std::unexpected(DrawRefusal{DrawRefusal::Kind::Worker, answer.error().kind, answer.error().reason});
  return std::move(*answer);
}

}  // namespace vorel::engine_program
