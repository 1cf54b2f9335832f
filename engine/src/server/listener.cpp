#include "server/listener.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/end_of_input.h"
#include "platform/tcp.h"
#include "server/users.h"

namespace vorel::engine_program {

std::expected<std::uint16_t, std::string> bind_loopback(httplib::Server& server, std::uint16_t port) {
  // In place of cpp-httplib's own options, which would let a second engine bind a port that
  // a live one still listens on, and the two would then share its connections. The library's
  // callback has no way to report a failure.
  server.set_socket_options([](socket_t sock) { (void)platform::set_server_options(sock); });
  if (port == 0) {
    int bound = server.bind_to_any_port("127.0.0.1");
    if (bound > 0 && bound <= 65535) return static_cast<std::uint16_t>(bound);
  } else if (server.bind_to_port("127.0.0.1", port)) {
    return port;
  }
  // cpp-httplib reports a failed bind only as failure; a probe of the same address with the
  // same options tells why.
  auto probed = platform::probe_loopback_port(port);
  if (!probed) return std::unexpected(probed.error());
  return std::unexpected("the address could not be bound");
}

void stop_at_end_of_input(httplib::Server& server, const std::atomic<bool>& listening_ended,
                          const std::filesystem::path& data_dir, std::uint16_t port) {
  std::thread([&server, &listening_ended, data_dir, port] {
    platform::wait_for_end_of_input();
    wait_until_unused(data_dir, port);
    // stop() does nothing until the accept loop runs, and input may end before it starts.
    while (!server.is_running() && !listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::_Exit(0);
  }).detach();
}

}  // namespace vorel::engine_program
