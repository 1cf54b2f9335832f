// The push channel ("ota-push" thread): holds a server-sent event stream of the update
// server open and hands each notice to the driver as a Push. After every end of the stream
// it pauses (backing off while attempts keep failing) and sends Reconnect, which makes the
// driver check. It ends when the driver is gone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ota/driver/channel.h"

namespace vorel::ota::driver {

struct PushTimes {
  std::chrono::milliseconds first_pause = std::chrono::seconds(5);
  std::chrono::milliseconds longest_pause = std::chrono::seconds(300);
  std::chrono::milliseconds good_spell = std::chrono::seconds(60);  // a longer attempt resets the back-off
  long read_limit_seconds = 90;                                      // a silent stream ends
};

// The pause after an attempt: first_pause shifted left by (failures - 1, within 0 to 6)
// bits, at most longest_pause: 5, 10, 20, 40, 80, 160, then 300 seconds.
std::chrono::milliseconds push_pause(int failures, const PushTimes& times = {});

// base + "/api/update/stream?asset=" + asset + "&v=" + the shell's version.
std::string push_url(std::string_view base, std::string_view asset);

// One attempt: reads the stream until it ends, sending a Push for every "data:" line.
// Nothing on an orderly end; the client's error text otherwise (the address and status
// for an error status). `delivered` tells whether any notice came.
struct PushAttempt {
  std::optional<std::string> error;
  bool delivered = false;
  bool driver_gone = false;
};
PushAttempt read_push_stream(const std::string& url, const DriverSender& sender, long read_limit_seconds);

// The thread's loop; returns when the driver is gone.
void run_push_channel(const std::string& url, const DriverSender& sender, const PushTimes& times = {});

}  // namespace vorel::ota::driver
