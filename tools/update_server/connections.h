// The server's connections, held to limits that no client can lift. cpp-httplib's own loop
// keeps a pool thread while a connection idles between requests, lets a client take as
// long as it likes over a request as long as a byte comes now and then, and queues
// connections without bound once every thread is taken: a few hundred idle or slow clients
// then leave the manifest unanswered. Here every connection has a thread of its own, up to
// a limit (a connection over it is refused with 503 at once), answers one request and ends,
// and must have sent its request in full within a fixed time and a fixed number of bytes
// (cpp-httplib itself bounds neither the number of header lines nor a chunked body: a client
// could fill the memory in seconds).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include <httplib.h>

namespace vorel::update_server {

struct ConnectionLimits {
  std::size_t max_connections = 256;
  // From the accept to the last byte of the request, body included.
  std::chrono::milliseconds request_time{5000};
  // The most bytes read from a connection: the request's head and body together.
  std::size_t request_bytes = 80 * 1024;
  // The longest an answer may wait for the client to take more of it.
  std::chrono::milliseconds write_stall{5000};
};

class BoundedServer : public httplib::Server {
 public:
  // `prepare` sees each request once it is read, before it is routed, and may change it.
  BoundedServer(ConnectionLimits limits, std::function<void(httplib::Request&)> prepare);

  // Binds to `port` (0: any free port) and listens with a backlog that holds a burst of
  // clients: cpp-httplib's own backlog is 5, and beyond it connects wait for the client's SYN
  // retry, a second or more each. The port, or -1.
  int bind_and_listen(const std::string& host, int port);

  // For a handler: a call that cuts off the connection that this thread is answering,
  // from any thread, so that a write blocked on it fails at once. It may be called only
  // while that answer is still being written (the socket is closed after it).
  static std::function<void()> connection_cutter();

 private:
  class Threads;

  bool process_and_close_socket(socket_t sock) override;
  bool take_slot();
  void give_slot();
  void wait_for_no_connections();

  const ConnectionLimits limits_;
  const std::function<void(httplib::Request&)> prepare_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t open_ = 0;
};

}  // namespace vorel::update_server
