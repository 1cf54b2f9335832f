// The event loop on the main thread: GTK's main loop, woken by posts to the EventQueue.
// It sleeps until something happens (never polls) and hands each ShellEvent, in the order
// posted, to the handler it runs with.
#pragma once

#include <functional>
#include <memory>

#include "shell/loop/event_queue.h"

namespace vorel::shell {

class EventLoop {
 public:
  using Handler = std::function<void(ShellEvent)>;

  // On the main thread, after the toolkit was initialised.
  EventLoop();
  // Closes the queue: posts fail from here on.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  EventSender sender() const;

  // Events posted from now on go to `handler`, on the main thread, whenever the main
  // context runs (under run() or under a caller's own iterations).
  void set_handler(Handler handler);

  // Runs GTK's main loop until quit(); then closes the queue and returns the status.
  int run();
  // Ends run() with `status`; events still waiting are not handled.
  void quit(int status);
  bool quitting() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorel::shell
