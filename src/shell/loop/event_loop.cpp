#include "shell/loop/event_loop.h"

#include <gtk/gtk.h>

#include "shell/window/window_and_menus.h"

namespace vorel::shell {

struct EventLoop::Shared {
  std::shared_ptr<EventQueue> queue;
  Handler handler;
  bool quitting = false;
  bool running = false;
  int status = 0;

  // Runs on the main thread; takes everything waiting, so one wake serves a whole batch.
  // Without a handler yet (a start-up dialog may run the main context early) the events
  // stay queued for set_handler.
  void dispatch() {
    if (!handler) return;
    for (auto& event : queue->take_all()) {
      if (quitting) return;
      handler(std::move(event));
    }
  }
};

EventLoop::EventLoop() : shared_(std::make_shared<Shared>()) {
  std::weak_ptr<Shared> weak = shared_;
  shared_->queue = std::make_shared<EventQueue>([weak] {
    run_on_toolkit_thread([weak] {
      if (auto shared = weak.lock()) shared->dispatch();
    });
  });
}

EventLoop::~EventLoop() { shared_->queue->close(); }

EventSender EventLoop::sender() const { return EventSender(shared_->queue); }

void EventLoop::set_handler(Handler handler) {
  shared_->handler = std::move(handler);
  // Whatever was posted before the handler existed is handled now, in order.
  std::weak_ptr<Shared> weak = shared_;
  run_on_toolkit_thread([weak] {
    if (auto shared = weak.lock()) shared->dispatch();
  });
}

int EventLoop::run() {
  if (!shared_->quitting) {
    shared_->running = true;
    gtk_main();
    shared_->running = false;
  }
  shared_->queue->close();
  return shared_->status;
}

void EventLoop::quit(int status) {
  if (shared_->quitting) return;
  shared_->quitting = true;
  shared_->status = status;
  if (shared_->running) gtk_main_quit();
}

bool EventLoop::quitting() const { return shared_->quitting; }

}  // namespace vorel::shell
