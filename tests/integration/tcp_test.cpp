// Loopback TCP: connecting with a time-out, and probing whether a port can be served.
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"

namespace vorel::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1, as a server of this platform opens it.
struct Server {
  // Port 0 asks the system for a free port, which is why getsockname has to run after bind: it
  // puts the chosen port into `address`, and `port` is read from there. A failure at any step
  // throws, so a constructed Server is listening.
  explicit Server(uint16_t wanted = 0, int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (auto set = set_server_options(fd); !set) throw std::runtime_error("cannot set the options: " + set.error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen: " + last_os_error_text());
    port = ntohs(address.sin_port);
  }
  ~Server() { close(); }
  // Sets fd to -1 so that a test may stop the server early and the destructor then does nothing; a
  // second ::close could hit a descriptor number that has been reused since.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  uint16_t port = 0;
};

TEST(TcpConnect, ConnectedStreamSendsReceivesAndSeesTheEnd) {
  Server server;
  auto stream = TcpStream::connect_loopback(server.port, 2s);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  int peer = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(stream->set_timeouts(5s, 5s).has_value());

  std::string text = "ping";
  auto sent = stream->send_some(std::as_bytes(std::span(text)));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(*sent, 4u);
  char got[8] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 4);

  // A blocking stream waits for data instead of failing with EAGAIN at once.
  std::thread later([peer] {
    std::this_thread::sleep_for(200ms);
    ::send(peer, "pong", 4, MSG_NOSIGNAL);
    ::shutdown(peer, SHUT_WR);
  });
  std::array<std::byte, 16> buffer;
  auto received = stream->receive_some(buffer);
  // Joined before the ASSERT below, which returns from the test on failure: destroying a thread
  // that is still joinable ends the process.
  later.join();
  ASSERT_TRUE(received.has_value()) << received.error();
  EXPECT_EQ(*received, 4u);
  auto end = stream->receive_some(buffer);
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, 0u) << "a peer that shut down its sending side reads as the end";
  ::close(peer);
}

TEST(TcpConnect, RefusedReadsAsTheOsText) {
  // The probe names a port that was free a moment ago and has closed its own socket, so nothing
  // listens there and the kernel refuses the connection.
  auto port = probe_loopback_port(0);
  ASSERT_TRUE(port.has_value()) << port.error();
  auto stream = TcpStream::connect_loopback(*port, 2s);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), os_error_text(ECONNREFUSED));
}

TEST(TcpConnect, ReceiveTimeoutReadsAsTimedOut) {
  Server server;
  // No accept is called, yet connecting succeeds: the kernel completes the handshake and keeps the
  // connection in the listening socket's queue. Nothing is ever sent on it, so the read below
  // lasts until its 300 ms are up.
  auto stream = TcpStream::connect_loopback(server.port, 2s);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(stream->set_timeouts(300ms, 300ms).has_value());
  std::array<std::byte, 16> buffer;
  auto received = stream->receive_some(buffer);
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error(), os_error_text(ETIMEDOUT));
}

TEST(TcpProbe, SystemChosenPortIsReportedAndFreeAgain) {
  auto port = probe_loopback_port(0);
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_NE(*port, 0);
  Server reuse(*port);  // the probe closed its socket
  EXPECT_EQ(reuse.port, *port);
}

TEST(TcpProbe, PortWithALiveListenerIsTaken) {
  Server server;
  auto probed = probe_loopback_port(server.port);
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), os_error_text(EADDRINUSE));
}

TEST(TcpProbe, PortOfAStoppedServerIsFreeDespiteTimeWait) {
  // The server closes its side first, as after answering with "Connection: close", which
  // leaves the server's port in TIME_WAIT once it stops. A new server could bind it, so the
  // probe must say it is free.
  Server server;
  uint16_t port = server.port;
  auto client = TcpStream::connect_loopback(port, 2s);
  ASSERT_TRUE(client.has_value()) << client.error();
  int accepted = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  ASSERT_TRUE(client->set_timeouts(5s, 5s).has_value());
  std::array<std::byte, 4> buffer;
  // Reading 0 proves that the server's close has arrived before the client closes, which makes the
  // server the side that closed first and so the one left in TIME_WAIT. value_or(99) turns an
  // error into a number that cannot pass for the end.
  ASSERT_EQ(client->receive_some(buffer).value_or(99), 0u);
  client->close();
  server.close();

  auto probed = probe_loopback_port(port);
  ASSERT_TRUE(probed.has_value()) << probed.error();
  EXPECT_EQ(*probed, port);
}

TEST(TcpConnect, FullAcceptQueueTimesOut) {
  // A backlog of 0 leaves room for very few connections, and none is accepted. On Linux a full
  // queue drops further connection requests instead of refusing them, so an attempt runs into its
  // 300 ms.
  Server full(0, 0);
  std::vector<TcpStream> queued;
  std::expected<TcpStream, std::string> attempt;
  for (int i = 0; i < 64; ++i) {
    attempt = TcpStream::connect_loopback(full.port, 300ms);
    if (!attempt) break;
    queued.push_back(std::move(*attempt));
  }
  // If all 64 attempts connect, `attempt` still holds a moved-from stream and so has a value; the
  // test then fails here instead of asking for an error that is not there.
  ASSERT_FALSE(attempt.has_value()) << "the accept queue never filled";
  EXPECT_EQ(attempt.error(), os_error_text(ETIMEDOUT));
}

// Engine processes are started from this process; they must not inherit its sockets.
TEST(TcpConnect, DescriptorIsCloseOnExec) {
  Server server;
  auto open_fds = [] {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
  };
  std::set<int> before;
  // Listing /proc/self/fd opens a descriptor of its own, whose number is in the list although it
  // is closed by the time the list is returned. F_GETFD fails on a closed descriptor, which
  // filters it out here and again after connecting.
  for (int fd : open_fds())  // without the descriptor that listed them
    if (::fcntl(fd, F_GETFD) >= 0) before.insert(fd);
  auto stream = TcpStream::connect_loopback(server.port, 2s);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  std::vector<int> added;
  for (int fd : open_fds())
    if (!before.contains(fd) && ::fcntl(fd, F_GETFD) >= 0) added.push_back(fd);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(::fcntl(added[0], F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace vorel::platform
