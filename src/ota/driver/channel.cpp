/*
 * A mutex-guarded queue carries messages from any number of sender handles to one receiver handle.
 * All handles share one ChannelState: the senders keep a count in it and the receiver leaves a
 * flag, so each side can tell that the other is gone. A receive waits for a message, the deadline
 * or the end of the last sender.
 */
#include "ota/driver/channel.h"

#include <algorithm>

namespace vorel::ota::driver {
namespace {

bool is_notice(const DriverMessage& message) { return !std::holds_alternative<mod::UiIn>(message); }

}  // namespace

DriverSender::DriverSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegating counts the copy too; moving a sender also copies it, so each destructor has its own
// count to give back.
DriverSender::DriverSender(const DriverSender& other) : DriverSender(other.state_) {}

DriverSender::~DriverSender() {
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->arrived.notify_all();
}

bool DriverSender::send(DriverMessage message) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    // A server that streams notices while the driver is busy must not fill memory: a notice
    // that waits already brings a check that starts after this one arrived.
    if (is_notice(message) && std::ranges::count_if(state_->waiting, is_notice) >= kMostWaitingNotices) return true;
    state_->waiting.push_back(std::move(message));
  }
  state_->arrived.notify_one();
  return true;
}

DriverReceiver::~DriverReceiver() {
  // A moved-from receiver holds no state and must not close the channel.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->waiting.clear();
}

Received DriverReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->arrived.wait_until(lock, deadline, [&] { return !state_->waiting.empty() || state_->senders == 0; });
  // Messages go before Closed, so what was queued when the last sender left is still delivered.
  if (!state_->waiting.empty()) {
    DriverMessage message = std::move(state_->waiting.front());
    state_->waiting.pop_front();
    return message;
  }
  if (state_->senders == 0) return Closed{};
  return TimedOut{};
}

std::pair<DriverSender, DriverReceiver> driver_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {DriverSender(state), DriverReceiver(state)};
}

}  // namespace vorel::ota::driver
