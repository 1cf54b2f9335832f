#include "connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vorel::update_server {
namespace {

using Clock = std::chrono::steady_clock;

// The connection that this thread answers, for connection_cutter().
thread_local socket_t this_connection = INVALID_SOCKET;
// Set while the accepting thread itself turns a connection away.
thread_local bool refusing = false;

// One connection as cpp-httplib reads and writes it, with the limits of ConnectionLimits:
// reads end at the request's deadline or byte count, every write must make progress within
// the stall time. Sends never block past it, whatever the socket's own time-outs.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const ConnectionLimits& limits)
      : sock_(sock),
        read_until_(Clock::now() + limits.request_time),
        write_stall_(limits.write_stall),
        left_to_read_(limits.request_bytes) {}

  bool is_readable() const override {
    if (begin_ < end_) return true;
    // Past the deadline nothing more is read, even what has arrived: a client that keeps a
    // byte waiting at every look would otherwise never run out of time.
    const auto left = read_until_ - Clock::now();
    return left > Clock::duration::zero() && wait_for(POLLIN, left);
  }
  // Asked by answers that run long (the push stream) whether the client is still there. It
  // sends nothing after its request: one that has ended its side (killed, or closed) is gone,
  // and is known to be at once rather than at the next write after it.
  bool is_writable() const override { return wait_for(POLLOUT | POLLRDHUP, write_stall_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == end_) {
      if (left_to_read_ == 0 || !is_readable()) return -1;
      ssize_t got = 0;
      do got = ::recv(sock_, buffer_.data(), std::min(buffer_.size(), left_to_read_), MSG_DONTWAIT);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      left_to_read_ -= end_;
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  // All of it or -1, as cpp-httplib expects of a write.
  ssize_t write(const char* ptr, std::size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!wait_for(POLLOUT, write_stall_)) return -1;
      const ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool wait_for(short events, Clock::duration time) const {
    const auto until = Clock::now() + time;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd entry{sock_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (entry.revents & (POLLERR | POLLNVAL | POLLRDHUP)) != 0) return false;
      // A hang-up still lets a reader take what arrived before it; a writer has lost.
      if ((events & POLLOUT) != 0 && (entry.revents & POLLHUP) != 0) return false;
      return (entry.revents & (events | POLLHUP)) != 0;
    }
  }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(sock_, any, &length) : ::getsockname(sock_, any, &length)) != 0) return;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
      ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
      port = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
      port = ntohs(v6->sin6_port);
    }
    ip = text.data();
  }

  const socket_t sock_;
  const Clock::time_point read_until_;
  const std::chrono::milliseconds write_stall_;
  std::size_t left_to_read_;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

// Turns a connection away without a thread and without waiting for anything: the answer
// goes out if the socket takes it at once, and what the client already sent is read off
// first, so that closing does not reset the connection before the client reads the answer.
void refuse(socket_t sock) {
  constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
      "Content-Length: 21\r\n\r\ntoo many connections\n";
  (void)::send(sock, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_WR);
  std::array<char, 4096> unread;
  for (int i = 0; i < 16 && ::recv(sock, unread.data(), unread.size(), MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(sock);
}

}  // namespace

// A thread for every connection while there are fewer than the limit, the refusal on the
// accepting thread beyond it. Nothing waits in a queue.
class BoundedServer::Threads final : public httplib::TaskQueue {
 public:
  explicit Threads(BoundedServer& server) : server_(server) {}

  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    if (server_.take_slot()) {
      try {
        std::thread([&server = server_, task] {
          (*task)();
          server.give_slot();
        }).detach();
        return;
      } catch (const std::system_error&) {
        server_.give_slot();  // no thread to be had: refused like one over the limit
      }
    }
    refusing = true;
    (*task)();
    refusing = false;
  }

  void shutdown() override { server_.wait_for_no_connections(); }

 private:
  BoundedServer& server_;
};

BoundedServer::BoundedServer(ConnectionLimits limits, std::function<void(httplib::Request&)> prepare)
    : limits_(limits), prepare_(std::move(prepare)) {
  new_task_queue = [this] { return new Threads(*this); };
}

int BoundedServer::bind_and_listen(const std::string& host, int port) {
  if (port == 0)
    port = bind_to_any_port(host);
  else if (!bind_to_port(host, port))
    return -1;
  if (port <= 0 || ::listen(svr_sock_, SOMAXCONN) != 0) return -1;
  return port;
}

std::function<void()> BoundedServer::connection_cutter() {
  const socket_t sock = this_connection;
  return [sock] {
    if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
  };
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  if (refusing) {
    refuse(sock);
    return false;
  }
  ConnectionStream stream(sock, limits_);
  this_connection = sock;
  bool closed_by_client = false;
  const bool answered = process_request(stream, /*close_connection=*/true, closed_by_client, prepare_);
  this_connection = INVALID_SOCKET;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return answered;
}

bool BoundedServer::take_slot() {
  std::lock_guard lock(mutex_);
  if (open_ >= limits_.max_connections) return false;
  ++open_;
  return true;
}

void BoundedServer::give_slot() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  idle_.notify_all();
}

void BoundedServer::wait_for_no_connections() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return open_ == 0; });
}

}  // namespace vorel::update_server
