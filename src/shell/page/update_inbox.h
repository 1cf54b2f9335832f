// The update driver's inbox: the page's update decisions (UiIn) travel here from the
// page-message handler to the driver's thread. A send fails once the driver has ended
// (dropped its receiving end); the handler then ignores the decision.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/page/page_messages.h"

namespace vorel::shell {

namespace detail {
struct InboxState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<UiIn> waiting;
  bool receiver_gone = false;
};
}  // namespace detail

class UpdateInboxSender {
 public:
  explicit UpdateInboxSender(std::shared_ptr<detail::InboxState> state) : state_(std::move(state)) {}
  bool send(UiIn decision) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->waiting.push_back(decision);
    }
    state_->arrived.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::InboxState> state_;
};

class UpdateInboxReceiver {
 public:
  explicit UpdateInboxReceiver(std::shared_ptr<detail::InboxState> state) : state_(std::move(state)) {}
  UpdateInboxReceiver(UpdateInboxReceiver&&) noexcept = default;
  UpdateInboxReceiver& operator=(UpdateInboxReceiver&&) = delete;
  UpdateInboxReceiver(const UpdateInboxReceiver&) = delete;
  UpdateInboxReceiver& operator=(const UpdateInboxReceiver&) = delete;
  ~UpdateInboxReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // The next decision, or nothing when none came within `limit`.
  std::optional<UiIn> receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, limit, [&] { return !state_->waiting.empty(); }))
      return std::nullopt;
    UiIn decision = state_->waiting.front();
    state_->waiting.pop_front();
    return decision;
  }

 private:
  std::shared_ptr<detail::InboxState> state_;
};

inline std::pair<UpdateInboxSender, UpdateInboxReceiver> update_inbox() {
  auto state = std::make_shared<detail::InboxState>();
  return {UpdateInboxSender(state), UpdateInboxReceiver(state)};
}

}  // namespace vorel::shell
