// The running copy's side of the hand-over: a loopback listener guarded by a token that
// only readers of the data folder know, serving one short request per connection.
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <semaphore>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "instance/hand_over.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/hex.h"
#include "platform/tcp.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace vorel::instance {

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// The whole request line must arrive within this of the accept, however the client paces
// its bytes; the reply gets as long again.
constexpr auto kTimeout = 1s;
constexpr std::size_t kShowLimit = 128;   // a "show" line, without its line end
constexpr std::size_t kOpenLimit = 2176;  // any accepted line, without its line end
constexpr std::size_t kReadLimit = 2177;  // enough to know that a line is too long
// Connections served at once, each on a thread of its own, so that a slow or idle client
// delays no one else. Real requests are a few at a time; beyond this many, connections wait
// in the backlog, and each one served is gone within its deadline.
constexpr std::ptrdiff_t kMostConnections = 64;
// A failing accept (out of descriptors, say) is retried, but not in a busy loop.
constexpr auto kAcceptPause = 100ms;

// What every connection thread reads; it lives as long as the last of them.
struct Served {
  std::string token;
  HandOverServerSetup setup;
  std::counting_semaphore<kMostConnections> slots{kMostConnections};
};

std::string new_hand_over_token() { return platform::random_hex(16); }

// Looks at every byte whatever the first difference, so that the time taken does not tell
// a guesser how much of the token was right.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]);
  return difference == 0;
}

std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
}

// Everything up to and including the first line feed, or what came before the peer ended
// its side; nothing on a receive error, or when `deadline` passes first.
std::optional<std::string> read_line(platform::TcpStream& stream, Clock::time_point deadline) {
  std::string received;
  std::array<std::byte, 8192> buffer;
  while (received.size() < kReadLimit) {
    // Each receive waits only for what is left of the deadline (0 would mean no limit).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms || !stream.set_timeouts(left, kTimeout)) return std::nullopt;
    auto got = stream.receive_some(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), *got);
    received.append(chunk);
    if (chunk.find('\n') != std::string_view::npos) break;
  }
  if (auto end = received.find('\n'); end != std::string::npos) received.resize(end + 1);
  return received;
}

// The request that a line makes, or nothing when it is to be refused.
std::optional<HandOverRequest> evaluate(std::string line, std::string_view token,
                                        const HandOverServerSetup& setup) {
  if (!platform::is_valid_utf8(line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

  auto fields = split_at_spaces(line);
  if (!line.empty() && line.size() <= kShowLimit && fields.size() == 2 && fields[0] == "show" &&
      same_token(fields[1], token))
    return HandOverRequest{};
  if (line.size() > kOpenLimit) return std::nullopt;
  if (fields.size() == 3 && fields[0] == "open" && same_token(fields[1], token) &&
      !fields[2].empty() && setup.is_valid_link(fields[2]))
    return HandOverRequest{std::string(fields[2])};
  return std::nullopt;
}

void serve(platform::TcpStream stream, const Served& served) {
  auto line = read_line(stream, Clock::now() + kTimeout);
  if (!line) return;
  auto request = evaluate(std::move(*line), served.token, served.setup);
  if (!request) return;
  served.setup.deliver(*request);
  constexpr std::string_view kOk = "ok\n";
  (void)stream.send_some(std::as_bytes(std::span(kOk)));
}

void accept_loop(platform::TcpListener listener, std::shared_ptr<Served> served) {
  platform::name_current_thread("instance-ipc");
  for (;;) {
    served->slots.acquire();  // only then accept: a flood waits in the backlog
    auto stream = listener.accept();
    if (!stream) {
      served->slots.release();
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    try {
      std::thread([stream = std::move(*stream), served]() mutable {
        serve(std::move(stream), *served);
        served->slots.release();
      }).detach();
    } catch (const std::system_error&) {
      served->slots.release();  // the connection closes unanswered
    }
  }
}

}  // namespace

std::expected<void, std::string> start_hand_over_server(HandOverServerSetup setup) {
  if (!setup.is_valid_link || !setup.deliver)
    return std::unexpected("the hand-over server needs a link check and a receiver");
  auto listener = platform::TcpListener::bind_loopback();
  if (!listener) return std::unexpected("listen on 127.0.0.1: " + listener.error());
  std::string token = new_hand_over_token();

  // Replaced, never truncated in place: a later start reading it at this moment sees the
  // old line or the new one, never an empty or half-written file.
  std::string line = std::to_string(listener->port()) + " " + token + "\n";
  auto written = platform::replace_file(setup.data_dir / "instance.ipc",
                                        setup.data_dir / "instance.ipc.tmp", line,
                                        platform::FileAccess::OwnerOnly);  // it holds a token
  if (!written) return std::unexpected("write instance.ipc: " + written.error());

  try {
    auto served = std::make_shared<Served>(std::move(token), std::move(setup));
    std::thread(accept_loop, std::move(*listener), std::move(served)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected("start the thread instance-ipc: " +
                           platform::os_error_text(error.code().value()));
  }
  return {};
}

}  // namespace vorel::instance
