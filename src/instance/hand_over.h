// Hand-over between a later start and the running copy: instance.ipc names the running
// copy's loopback port and token; the later start asks it to come to the front and to open
// a deep link, then exits.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace vorel::instance {

// The client: sends "show" or "open <link>" to the running copy. The error is the reason
// text ("read instance.ipc: ...", "instance.ipc is malformed", "connect: ...", "send: ...",
// "reply: ...", "the running copy did not answer ok").
std::expected<void, std::string> hand_over(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& link);

// How long a later start waits for a running copy that is still starting to write its
// instance.ipc, counted from when that copy took the lock. Between the two it starts the
// window toolkit and its event loop: well under a second even on a loaded machine, a few on
// a cold start. Counting from the lock, a copy whose hand-over server never came up costs
// later starts no wait once it has run for this long.
inline constexpr std::chrono::milliseconds kStartingCopyWait{10'000};

// How a start that found the lock held ends.
struct LaterStart {
  // Taken when the holder let go while this start waited: this start runs the shell itself.
  std::optional<platform::FileLock> lock;
  // Otherwise the hand-over, or its reason (the last attempt's).
  std::expected<void, std::string> handed_over;
};

// hand_over for a start that could not take the lock. The holder may have taken it only a
// moment ago and not yet written its instance.ipc: while it took the lock less than `wait`
// ago (and at most for `wait`), a missing instance.ipc, one older than the lock, or one
// whose port refuses connections is waited for, every 100 ms. If the lock comes free
// meanwhile (the holder died or ended), this start takes it instead.
LaterStart hand_over_or_take_lock(const std::filesystem::path& data_dir,
                                  const std::optional<std::string>& link,
                                  std::chrono::milliseconds wait = kStartingCopyWait);

// What an accepted request asks of the event loop: come to the front (always), then open
// the link when there is one.
struct HandOverRequest {
  std::optional<std::string> link;
};

struct HandOverServerSetup {
  std::filesystem::path data_dir;
  // Which links an "open" request may carry (valid join or settings links).
  std::function<bool(std::string_view)> is_valid_link;
  // Posts Show (and OpenLink) to the event loop; whether it succeeds does not change the reply.
  // Called from the connection threads, possibly several at once.
  std::function<void(const HandOverRequest&)> deliver;
};

// Binds 127.0.0.1 on a port the system chooses, makes a fresh token, writes instance.ipc
// (replacing it whole, so that a reader never sees half a line) and accepts on the thread
// "instance-ipc" for the life of the process, each connection served on a thread of its
// own (a bounded number at once). Only valid requests are answered ("ok" + LF); a client
// has 1 s from its accept to send its whole line, and 1 s for the reply. The error is the
// cause of a failed set-up.
std::expected<void, std::string> start_hand_over_server(HandOverServerSetup setup);

}  // namespace vorel::instance
