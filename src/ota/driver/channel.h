// The update driver's inbox: the page's update decisions, the push channel's notices and
// its reconnects, in arrival order. Many senders, one receiver (the driver's thread). A send
// fails once the receiver is gone; the receive reports when every sender is gone. Push
// notices and reconnects beyond kMostWaitingNotices waiting are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "ota/mod/update_messages.h"

namespace vorel::ota::driver {

struct Push {
  std::string text;  // one notice of the update server
};
struct Reconnect {};
using DriverMessage = std::variant<mod::UiIn, Push, Reconnect>;

inline constexpr std::ptrdiff_t kMostWaitingNotices = 64;

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<DriverMessage> waiting;
  int senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

class DriverSender {
 public:
  explicit DriverSender(std::shared_ptr<detail::ChannelState> state);
  DriverSender(const DriverSender& other);
  DriverSender& operator=(const DriverSender&) = delete;
  ~DriverSender();
  bool send(DriverMessage message) const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// What a receive gives: a message, nothing within the wait, or the end of every sender.
struct TimedOut {};
struct Closed {};
using Received = std::variant<DriverMessage, TimedOut, Closed>;

class DriverReceiver {
 public:
  explicit DriverReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  DriverReceiver(DriverReceiver&&) noexcept = default;
  DriverReceiver(const DriverReceiver&) = delete;
  ~DriverReceiver();
  Received receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<DriverSender, DriverReceiver> driver_channel();

}  // namespace vorel::ota::driver
