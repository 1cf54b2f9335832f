// The door into the event loop: a thread-safe queue of ShellEvents. Any thread posts; the
// loop takes everything waiting whenever it is woken. Once the loop has ended the queue is
// closed: posts fail, which tells a worker that the application is closing.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/loop/shell_event.h"

namespace vorel::shell {

class EventQueue {
 public:
  // `wake` is called (on the posting thread, outside the queue's lock) whenever a post
  // finds the queue empty: the loop then comes round and takes what is waiting.
  explicit EventQueue(std::function<void()> wake);

  // False, and the event dropped, once the queue is closed.
  bool post(ShellEvent event);

  // Everything waiting, oldest first.
  std::deque<ShellEvent> take_all();

  // Refuses every later post and drops what still waits: its reply channels read as "no
  // answer" and the Engines it carries are dropped.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ShellEvent> waiting_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// What workers hold: a cheap, copyable handle on the queue, safe to copy and use from any
// thread.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  // False when the event loop has ended (or this sender was never connected).
  bool post(ShellEvent event) const { return queue_ && queue_->post(std::move(event)); }

 private:
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace vorel::shell
