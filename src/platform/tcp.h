// TCP on the IPv4 loopback address 127.0.0.1. Errors are OS error texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vorel::platform {

// A connected stream socket. Move-only; closes on destruction.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Connects to 127.0.0.1:port, giving up after `timeout`.
  static std::expected<TcpStream, std::string> connect_loopback(uint16_t port,
                                                                std::chrono::milliseconds timeout);

  // Receive and send time-outs for every later call (0 = wait without limit).
  std::expected<void, std::string> set_timeouts(std::chrono::milliseconds receive,
                                                std::chrono::milliseconds send);

  // One send; returns how many bytes went out (0 is possible).
  std::expected<std::size_t, std::string> send_some(std::span<const std::byte> data);
  // One receive; 0 means the peer finished sending.
  std::expected<std::size_t, std::string> receive_some(std::span<std::byte> buffer);

  // Tells the peer that nothing more will be sent; receiving still works.
  void shutdown_send();
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port that the system chose. Move-only; closes on
// destruction. Accepted streams are blocking and never inherited by child processes.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // `backlog` is how many connections the system holds before they are accepted (0: its
  // largest).
  static std::expected<TcpListener, std::string> bind_loopback(int backlog = 0);

  uint16_t port() const { return port_; }
  // Waits for the next connection.
  std::expected<TcpStream, std::string> accept();

 private:
  TcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The error text of a receive or send that ran out of time.
std::string timed_out_text();

// True when an error text of receive_some or send_some says that the peer reset or
// abandoned the connection.
bool is_peer_gone(const std::string& error);

// True when an error text of connect_loopback says that nothing listens on the port.
bool is_refused(const std::string& error);

// Opens a listening socket on 127.0.0.1:port (0 = the system chooses), reads the port it
// got, and closes it again: tells whether a port is free, or finds a free one. It binds
// with the options of set_server_options, so it answers for servers of this platform.
std::expected<uint16_t, std::string> probe_loopback_port(uint16_t port);

// Sets, on a socket about to be bound, the options that every server of this platform binds
// with: a restarted server may take its old port while closed connections still linger on
// it, but no second server may bind a port that a live one listens on (the two would share
// its connections). For servers whose socket a library makes; `fd` is its descriptor.
std::expected<void, std::string> set_server_options(int fd);

}  // namespace vorel::platform
