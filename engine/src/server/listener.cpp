#include "server/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/files.h"
#include "server/users.h"

namespace vorel::engine_program {

namespace {

// cpp-httplib reports a failed bind only as failure; a second bind of the same address with
// the same options (see bind_loopback) tells why.
std::string bind_failure_reason(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error_text(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reason = "the address could not be bound";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 5) != 0)
    reason = os_error_text(errno);
  ::close(fd);
  return reason;
}

}  // namespace

std::expected<std::uint16_t, std::string> bind_loopback(httplib::Server& server, std::uint16_t port) {
  // cpp-httplib would set SO_REUSEPORT, which lets a second engine bind a port that a live one
  // still listens on, and the two would then share its connections. SO_REUSEADDR alone still
  // lets a restarted engine take its old port while closed connections linger in TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    int bound = server.bind_to_any_port("127.0.0.1");
    if (bound > 0 && bound <= 65535) return static_cast<std::uint16_t>(bound);
  } else if (server.bind_to_port("127.0.0.1", port)) {
    return port;
  }
  return std::unexpected(bind_failure_reason(port));
}

void stop_at_end_of_input(httplib::Server& server, const std::atomic<bool>& listening_ended,
                          const std::filesystem::path& data_dir, std::uint16_t port) {
  std::thread([&server, &listening_ended, data_dir, port] {
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    wait_until_unused(data_dir, port);
    // stop() does nothing until the accept loop runs, and input may end before it starts.
    while (!server.is_running() && !listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::_Exit(0);
  }).detach();
}

}  // namespace vorel::engine_program
