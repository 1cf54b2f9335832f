#include "shell/loop/event_queue.h"

#include <utility>

namespace vorel::shell {

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool EventQueue::post(ShellEvent event) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    was_empty = waiting_.empty();
    waiting_.push_back(std::move(event));
  }
  if (was_empty && wake_) wake_();
  return true;
}

std::deque<ShellEvent> EventQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(waiting_, {});
}

void EventQueue::close() {
  std::deque<ShellEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  // Dropped here, outside the lock: an owned Engine takes up to 3 s to stop.
}

bool EventQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vorel::shell
