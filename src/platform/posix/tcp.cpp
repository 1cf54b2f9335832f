/*
 * Makes TCP connections over IPv4 loopback. A stream comes either from a connect with a deadline
 * or from a listener's accept, and it owns its descriptor until it is closed or moved from. Sends
 * and receives on it block, for as long as set_timeouts permits. Failures travel as the error text
 * of an errno value, and the predicates near the end classify a failure by comparing that text. A
 * separate probe binds and listens on a port to learn whether a server could take it.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/fd.h"

namespace vorel::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The bare unexpected converts to whichever expected type the calling function returns.
std::unexpected<std::string> os_failure(int code) { return std::unexpected(os_error_text(code)); }

// Waits until a non-blocking connect finishes or the deadline passes; 0 or an errno.
int wait_for_connect(int fd, steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of ending early.
    auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd entry{fd, POLLOUT, 0};
    // The cap keeps the cast within int; a wait of 2,500,000 ms simply takes three polls.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1'000'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) continue;  // the loop head decides whether time is up
    // Readiness says only that the attempt ended. SO_ERROR tells how: 0 for connected, otherwise
    // an errno such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

int set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

// Splits into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500,000 us.
timeval to_timeval(milliseconds span) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(span.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
  return value;
}

// On a blocking socket EAGAIN only ever means that SO_RCVTIMEO or SO_SNDTIMEO ran out;
// say so plainly, as the connect time-out does.
int io_error(int code) { return code == EAGAIN || code == EWOULDBLOCK ? ETIMEDOUT : code; }

}  // namespace

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this check a self-move would close the stream's own descriptor.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

// Leaves -1 behind, so closing again, or destroying the stream afterwards, does nothing.
void TcpStream::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<TcpStream, std::string> TcpStream::connect_loopback(uint16_t port,
                                                                  milliseconds timeout) {
  // Taken before the socket is made, so the whole attempt shares one time budget. The socket
  // starts non-blocking because a blocking connect could outlast it.
  auto deadline = steady_clock::now() + timeout;
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return os_failure(errno);

  sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted non-blocking connect goes on in the background, like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return os_failure(errno);
    if (int error = wait_for_connect(fd.get(), deadline); error != 0) return os_failure(error);
  }
  // Later sends and receives block, bounded by the time-outs of set_timeouts.
  if (int error = set_blocking(fd.get()); error != 0) return os_failure(error);
  // Ownership moves to the stream only here; on the earlier returns the descriptor still belongs
  // to the local Fd.
  return TcpStream(fd.release());
}

// A span of zero means no time-out at all to the socket, not an immediate one. The two options are
// set one after the other, so if the second fails the first stays in force.
std::expected<void, std::string> TcpStream::set_timeouts(milliseconds receive, milliseconds send) {
  timeval receive_value = to_timeval(receive);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive_value, sizeof receive_value) != 0)
    return os_failure(errno);
  timeval send_value = to_timeval(send);
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_value, sizeof send_value) != 0)
    return os_failure(errno);
  return {};
}

// May take fewer bytes than given; the caller sends the rest by calling again with what remains.
std::expected<std::size_t, std::string> TcpStream::send_some(std::span<const std::byte> data) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error value here, never a SIGPIPE.
    ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return os_failure(io_error(errno));
  }
}

// Zero for a non-empty buffer means that the peer finished sending, which is a result and not an
// error.
std::expected<std::size_t, std::string> TcpStream::receive_some(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return os_failure(io_error(errno));
  }
}

// Ends only the sending direction: the peer reads end of stream, while its answer can still be
// received here.
void TcpStream::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    // The port number is copied, so a moved-from listener still holds it although its descriptor
    // is -1.
    port_ = other.port_;
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<TcpListener, std::string> TcpListener::bind_loopback(int backlog) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return os_failure(errno);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  sockaddr_in address = loopback_address(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return os_failure(errno);
  if (::listen(fd.get(), backlog > 0 ? backlog : SOMAXCONN) != 0) return os_failure(errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return os_failure(errno);
  return TcpListener(fd.release(), ntohs(bound.sin_port));
}

// Waits until a connection arrives. The new stream has no time-outs of its own until set_timeouts
// is called on it.
std::expected<TcpStream, std::string> TcpListener::accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpStream(fd);
    if (errno != EINTR) return os_failure(errno);
  }
}

// The same text that an expired connect, send or receive returns, so callers can recognise a
// time-out by comparing.
std::string timed_out_text() { return os_error_text(ETIMEDOUT); }

// Works only on text made by os_error_text for the same code, without anything added around it. An
// orderly close does not show up here, as receive_some reports that as zero bytes.
bool is_peer_gone(const std::string& error) {
  for (int code : {ECONNRESET, ECONNABORTED, EPIPE})
    if (error == os_error_text(code)) return true;
  return false;
}

bool is_refused(const std::string& error) { return error == os_error_text(ECONNREFUSED); }

// Sets the server options first, so the answer matches what a server using them would meet. Port 0
// asks for any free port, and the result is the number actually bound.
std::expected<uint16_t, std::string> probe_loopback_port(uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return os_failure(errno);
  if (auto set = set_server_options(fd.get()); !set) return std::unexpected(set.error());
  sockaddr_in address = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return os_failure(errno);
  // On Linux, two sockets with SO_REUSEADDR can both bind one port while neither listens, so a
  // successful bind alone does not prove the port free.
  if (::listen(fd.get(), 1) != 0) return os_failure(errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return os_failure(errno);
  return ntohs(bound.sin_port);
}

// Call before bind, since that is when the option is taken into account.
std::expected<void, std::string> set_server_options(int fd) {
  // SO_REUSEADDR lets a server take a port that still has connections in TIME_WAIT, as after
  // an engine that was just stopped; a live listener still refuses it. SO_REUSEPORT, which
  // some libraries set, stays off: it is what would let two servers share one port.
  int yes = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return os_failure(errno);
  return {};
}

}  // namespace vorel::platform
