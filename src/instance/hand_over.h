// Hand-over between a later start and the running copy: instance.ipc names the running
// copy's loopback port and token; the later start asks it to come to the front and to open
// a deep link, then exits.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::instance {

// The client: sends "show" or "open <link>" to the running copy. The error is the reason
// text ("read instance.ipc: ...", "instance.ipc is malformed", "connect: ...", "send: ...",
// "reply: ...", "the running copy did not answer ok").
std::expected<void, std::string> hand_over(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& link);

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
  std::function<void(const HandOverRequest&)> deliver;
};

// Binds 127.0.0.1 on a port the system chooses, makes a fresh token, writes instance.ipc
// (replacing it whole, so that a reader never sees half a line) and serves requests one at
// a time on the thread "instance-ipc" for the life of the process. Only valid requests are
// answered ("ok" + LF); a client gets 1 s for each read and write. The error is the cause
// of a failed set-up.
std::expected<void, std::string> start_hand_over_server(HandOverServerSetup setup);

}  // namespace vorel::instance
