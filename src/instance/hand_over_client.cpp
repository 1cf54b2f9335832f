// The later start's side of the hand-over: one request, one reply, then the start ends.
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "instance/hand_over.h"
#include "instance/instance_lock.h"
#include "platform/files.h"
#include "platform/tcp.h"
#include "platform/utf8.h"

namespace vorel::instance {

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 2s;
// How often a later start looks again for a starting copy's instance.ipc, and for the lock.
constexpr auto kRetryEvery = 100ms;
// The running copy answers three bytes; anything this long can no longer be "ok", and a
// peer that streams without a line end must not keep the start from ending.
constexpr std::size_t kReplyLimit = 1024;

struct Address {
  uint16_t port;
  std::string token;
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) found.push_back(text.substr(start, i - start));
  }
  return found;
}

// Decimal 0 to 65535, one leading "+" allowed, nothing else.
std::optional<uint16_t> parse_port(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Port and token from instance.ipc; anything after the second word is ignored.
std::optional<Address> parse_ipc(std::string_view text) {
  auto found = words(text);
  if (found.size() < 2) return std::nullopt;
  auto port = parse_port(found[0]);
  if (!port) return std::nullopt;
  return Address{*port, std::string(found[1])};
}

std::expected<void, std::string> send_all(platform::TcpStream& stream, std::string_view text) {
  auto bytes = std::as_bytes(std::span(text));
  while (!bytes.empty()) {
    auto sent = stream.send_some(bytes);
    if (!sent) return std::unexpected(sent.error());
    if (*sent == 0) return std::unexpected("the connection took no more data");
    bytes = bytes.subspan(*sent);
  }
  return {};
}

// Up to and including the first line feed, or to the end of the stream.
std::expected<std::string, std::string> read_reply(platform::TcpStream& stream) {
  std::string reply;
  std::array<std::byte, 256> buffer;
  while (reply.find('\n') == std::string::npos && reply.size() < kReplyLimit) {
    auto got = stream.receive_some(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    reply.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  if (auto end = reply.find('\n'); end != std::string::npos) reply.resize(end + 1);
  if (!platform::is_valid_utf8(reply)) return std::unexpected("not valid UTF-8");
  return reply;
}

// One attempt. `refused` tells that nothing listened on the port that instance.ipc names.
struct Attempt {
  std::expected<void, std::string> result;
  bool refused = false;
};

Attempt attempt_hand_over(const fs::path& data_dir, const std::optional<std::string>& link) {
  auto text = platform::read_file(data_dir / "instance.ipc");
  if (!text) return {std::unexpected("read instance.ipc: " + text.error())};
  if (!platform::is_valid_utf8(*text))
    return {std::unexpected("read instance.ipc: not valid UTF-8")};
  auto address = parse_ipc(*text);
  if (!address) return {std::unexpected("instance.ipc is malformed")};

  auto stream = platform::TcpStream::connect_loopback(address->port, kTimeout);
  if (!stream)
    return {std::unexpected("connect: " + stream.error()), platform::is_refused(stream.error())};
  (void)stream->set_timeouts(kTimeout, kTimeout);  // best effort: the request still goes out

  std::string request =
      link ? "open " + address->token + " " + *link + "\n" : "show " + address->token + "\n";
  if (auto sent = send_all(*stream, request); !sent)
    return {std::unexpected("send: " + sent.error())};

  auto reply = read_reply(*stream);
  if (!reply) return {std::unexpected("reply: " + reply.error())};
  while (!reply->empty() && is_space(reply->back())) reply->pop_back();
  if (*reply != "ok") return {std::unexpected("the running copy did not answer ok")};
  return {};
}

// When the lock's holder took it (it stamps the file then); nothing when that is unknown.
std::optional<fs::file_time_type> lock_taken_at(const fs::path& data_dir) {
  std::error_code error;
  auto taken = fs::last_write_time(data_dir / "instance.lock", error);
  if (error) return std::nullopt;
  return taken;
}

// Whether instance.ipc exists and was written since the holder took the lock. Looked at
// before the file is read: one replaced in between is only newer.
bool ipc_is_current(const fs::path& data_dir, fs::file_time_type lock_taken) {
  std::error_code error;
  auto written = fs::last_write_time(data_dir / "instance.ipc", error);
  return !error && written >= lock_taken;
}

}  // namespace

std::expected<void, std::string> hand_over(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& link) {
  return attempt_hand_over(data_dir, link).result;
}

LaterStart hand_over_or_take_lock(const std::filesystem::path& data_dir,
                                  const std::optional<std::string>& link,
                                  std::chrono::milliseconds wait) {
  const auto first_try = Clock::now();
  for (;;) {
    const auto lock_taken = lock_taken_at(data_dir);
    // A holder that took the lock long ago is not starting: what its instance.ipc says
    // stands at once (it may have no hand-over server at all). The steady clock bounds the
    // wait should the file clock jump.
    const bool holder_is_starting = lock_taken &&
                                    fs::file_time_type::clock::now() - *lock_taken < wait &&
                                    Clock::now() - first_try < wait;
    if (!holder_is_starting || ipc_is_current(data_dir, *lock_taken)) {
      auto attempt = attempt_hand_over(data_dir, link);
      // A refused connection with a current file means file times too coarse to tell an
      // earlier run's file from this one's: wait for the new one all the same.
      if (attempt.result || !holder_is_starting || !attempt.refused)
        return {std::nullopt, std::move(attempt.result)};
    }
    std::this_thread::sleep_for(kRetryEvery);
    if (auto lock = take_instance_lock(data_dir)) return {std::move(lock), {}};
  }
}

}  // namespace vorel::instance
