#include "render_shell/service.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>

#include "config/language.h"
#include "config/settings.h"
#include "engine/environment.h"
#include "platform/os_error.h"
#include "platform/thread.h"
#include "render_shell/browse.h"

namespace vorel::render_shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 128;
constexpr auto kReceiveTimeout = 10s;
constexpr auto kSendTimeout = 10s;
constexpr std::size_t kHeaderReceive = 2048;
constexpr std::size_t kBodyReceive = 4096;
// Connections served at once, each on a thread of its own. The engine needs a few (at most
// four browse jobs and a settings notice), and an idle thread costs little, so idle clients
// up to this many delay nobody. Beyond it, new connections wait in the backlog: a flood
// costs no more than this many threads and descriptors, each gone within its deadline.
constexpr unsigned kMostConnections = 256;
constexpr auto kLingerTime = 1s;
constexpr std::size_t kLingerBytes = kHeaderLimit + kBodyLimit;
constexpr const char* kTooManyJobs = "too many pages open; try again in a moment";

void print_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The whole request must arrive within its deadline, not merely each piece of it within
// the receive time-out: a client that sends a byte now and then cannot keep a thread.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds span) : end_(Clock::now() + span) {}
  // The time left for the next receive; none when the deadline has passed.
  std::optional<std::chrono::milliseconds> left() const {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    if (remaining <= 0ms) return std::nullopt;
    return remaining;
  }

 private:
  Clock::time_point end_;
};

// One receive of at most `size` bytes appended to `buffer`: the bytes received (0 when
// the peer finished), or the OS error text.
std::expected<std::size_t, std::string> receive_into(platform::TcpStream& stream, std::string& buffer,
                                                     std::size_t size, const Deadline& deadline) {
  const auto left = deadline.left();
  if (!left) return std::unexpected(platform::timed_out_text());
  if (auto set = stream.set_timeouts(std::min<std::chrono::milliseconds>(*left, kReceiveTimeout), kSendTimeout); !set)
    return std::unexpected(set.error());
  std::array<std::byte, kBodyReceive> chunk;
  auto got = stream.receive_some(std::span(chunk).first(std::min(size, chunk.size())));
  if (got) buffer.append(reinterpret_cast<const char*>(chunk.data()), *got);
  return got;
}

struct Head {
  std::string head;
  std::string body_start;
};

// Reads up to the blank line that ends the header; a refusal is the answer to give.
std::expected<Head, Refusal> read_head(platform::TcpStream& stream) {
  const Deadline deadline(kReceiveTimeout);
  std::string buffer;
  for (;;) {
    auto got = receive_into(stream, buffer, kHeaderReceive, deadline);
    if (!got && !platform::is_peer_gone(got.error())) return std::unexpected(Refusal{400, "read: " + got.error()});
    if (!got || *got == 0) return std::unexpected(Refusal{400, "connection closed"});
    if (buffer.size() >= 4)
      if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos)
        return Head{buffer.substr(0, end), buffer.substr(end + 4)};
    if (buffer.size() > kHeaderLimit) return std::unexpected(Refusal{400, "header too large"});
  }
}

// The rest of the body; nothing when the connection is to be closed without an answer,
// a refusal for a body that ended early.
std::expected<std::string, std::optional<Refusal>> read_body(platform::TcpStream& stream, std::string body,
                                                             std::size_t size) {
  const Deadline deadline(kReceiveTimeout);
  while (body.size() < size) {
    auto got = receive_into(stream, body, std::min(kBodyReceive, size - body.size()), deadline);
    if (!got) return std::unexpected(std::nullopt);
    if (*got == 0) return std::unexpected(Refusal{400, "body ended early"});
  }
  body.resize(size);
  return body;
}

// After the answer: the client learns that nothing more comes, and whatever it still sends
// (a second request, the rest of a body) is read and dropped for a moment, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
void finish(platform::TcpStream& stream) {
  stream.shutdown_send();
  const Deadline deadline(kLingerTime);
  std::string ignored;
  while (ignored.size() < kLingerBytes) {
    auto got = receive_into(stream, ignored, kBodyReceive, deadline);
    if (!got || *got == 0) return;
  }
}

void send_all(platform::TcpStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = stream.send_some(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!sent || *sent == 0) return;
    bytes.remove_prefix(*sent);
  }
}

// A browse-job slot, given back when it goes out of scope.
class JobSlot {
 public:
  static std::optional<JobSlot> take(std::atomic<unsigned>& in_flight) {
    if (in_flight.fetch_add(1) >= kMostJobs) {
      in_flight.fetch_sub(1);
      return std::nullopt;
    }
    return JobSlot(in_flight);
  }
  JobSlot(JobSlot&& other) noexcept : in_flight_(std::exchange(other.in_flight_, nullptr)) {}
  JobSlot(const JobSlot&) = delete;
  JobSlot& operator=(const JobSlot&) = delete;
  JobSlot& operator=(JobSlot&&) = delete;
  ~JobSlot() {
    if (in_flight_) in_flight_->fetch_sub(1);
  }

 private:
  explicit JobSlot(std::atomic<unsigned>& in_flight) : in_flight_(&in_flight) {}
  std::atomic<unsigned>* in_flight_;
};

void handle_browse(platform::TcpStream& stream, std::string_view body, ServiceHandlers& handlers) {
  auto request = parse_browse_request(body);
  if (!request) return send_error(stream, 400, request.error());
  if (auto broken = check_browse_request(*request, browse_domains())) return send_error(stream, 400, *broken);
  auto slot = JobSlot::take(handlers.browse_jobs_in_flight);
  if (!slot) return send_error(stream, 503, kTooManyJobs);
  // The job may take a minute and more; the request has been read whole.
  if (!stream.set_timeouts(0ms, kSendTimeout)) return;
  const std::string answer = browse_result_json(run_browse_job(*request, *handlers.browse));
  slot.reset();
  send_response(stream, 200, "application/json", answer);
}

void handle_settings(platform::TcpStream& stream, std::string_view body, ServiceHandlers& handlers) {
  auto key = parse_settings_changed(body);
  if (!key) return send_error(stream, 400, key.error());
  handlers.settings->settings_changed();
  send_response(stream, 200, "application/json", "{\"ok\":true}");
}

void answer_request(platform::TcpStream& stream, const std::string& token, ServiceHandlers& handlers) {
  auto head = read_head(stream);
  if (!head) return send_error(stream, head.error().status, head.error().message);
  auto accepted = check_request_head(head->head, token, handlers.served());
  if (!accepted) return send_error(stream, accepted.error().status, accepted.error().message);
  auto body = read_body(stream, std::move(head->body_start), accepted->body_size);
  if (!body) {
    if (body.error()) send_error(stream, body.error()->status, body.error()->message);
    return;
  }
  if (accepted->operation == Operation::Browse) handle_browse(stream, *body, handlers);
  else handle_settings(stream, *body, handlers);
}

// Hands out connection slots; the listener waits for one before it accepts.
class ConnectionSlots {
 public:
  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return busy_ < kMostConnections; });
    ++busy_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned busy_ = 0;
};

void accept_loop(platform::TcpListener listener, const std::string& token, std::shared_ptr<ServiceHandlers> handlers) {
  platform::name_current_thread("render-service");
  auto slots = std::make_shared<ConnectionSlots>();
  for (;;) {
    slots->acquire();
    auto stream = listener.accept();
    if (!stream) {
      slots->release();
      std::this_thread::sleep_for(100ms);  // out of descriptors, say: not a busy loop
      continue;
    }
    try {
      std::thread([stream = std::move(*stream), token, handlers, slots]() mutable {
        serve_connection(std::move(stream), token, *handlers);
        slots->release();
      }).detach();
    } catch (const std::system_error&) {
      slots->release();  // the connection closes unanswered
    }
  }
}

}  // namespace

void SettingsHandler::settings_changed() {
  std::lock_guard lock(mutex_);
  if (config::load_language(data_dir_) && language_changed_) language_changed_();
}

std::expected<RenderListener, std::string> RenderListener::bind(std::shared_ptr<ServiceHandlers> handlers) {
  auto listener = platform::TcpListener::bind_loopback(kBacklog);
  if (!listener) return std::unexpected(listener.error());
  return RenderListener(std::move(*listener), config::new_token(), std::move(handlers));
}

std::string RenderListener::base_address() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::expected<void, std::string> RenderListener::serve() && {
  try {
    std::thread(accept_loop, std::move(listener_), std::move(token_), std::move(handlers_)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected("start the thread render-service: " + platform::os_error_text(error.code().value()));
  }
  return {};
}

bool start_render_service(std::shared_ptr<ServiceHandlers> handlers) {
  const ServedOperations served = handlers->served();
  auto listener = RenderListener::bind(std::move(handlers));
  if (!listener) {
    print_line("render service: cannot bind: " + listener.error());
    return false;
  }
  if (!engine::set_engine_environment({{"VOREL_RENDER_SHELL", listener->base_address()},
                                       {"VOREL_RENDER_SHELL_TOKEN", listener->token()},
                                       {"VOREL_SHELL_OPS", served_list(served)}})) {
    print_line("render service started twice");
    return false;
  }
  if (auto serving = std::move(*listener).serve(); !serving) {
    print_line("render service: " + serving.error());
    return false;
  }
  return true;
}

void serve_connection(platform::TcpStream stream, const std::string& token, ServiceHandlers& handlers) {
  if (!stream.set_timeouts(kReceiveTimeout, kSendTimeout)) return;
  answer_request(stream, token, handlers);
  finish(stream);
}

void send_response(platform::TcpStream& stream, int status, std::string_view content_type, std::string_view body) {
  send_all(stream, response_head(status, content_type, body.size()));
  send_all(stream, body);
}

void send_error(platform::TcpStream& stream, int status, std::string_view message) {
  send_response(stream, status, "application/json", error_body(message));
}

}  // namespace vorel::render_shell
