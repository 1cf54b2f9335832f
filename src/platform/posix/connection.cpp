#include "platform/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

namespace vorel::platform {

namespace {

bool is_loopback_pair(int fd, uint16_t local_port, uint16_t peer_port) {
  sockaddr_in own{}, peer{};
  socklen_t own_length = sizeof own, peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 || own.sin_family != AF_INET) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || peer.sin_family != AF_INET) return false;
  return ntohs(own.sin_port) == local_port && ntohs(peer.sin_port) == peer_port &&
         peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

}  // namespace

int find_loopback_connection(uint16_t local_port, uint16_t peer_port) {
  // The open descriptors are listed in /proc/self/fd; only sockets are asked for their
  // addresses. Without /proc, every descriptor number up to the process's limit is tried.
  std::error_code ec;
  std::filesystem::directory_iterator listing("/proc/self/fd", ec);
  if (!ec) {
    for (const auto& entry : listing) {
      const std::string name = entry.path().filename().string();
      // At most nine digits, so that std::stoi cannot overflow an int and throw.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
      const int fd = std::stoi(name);
      struct stat info{};
      if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && is_loopback_pair(fd, local_port, peer_port)) return fd;
    }
    return -1;
  }
  const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  // The cap bounds the number of system calls when the process's limit is very high.
  for (int fd = 0; fd < most; ++fd)
    if (is_loopback_pair(fd, local_port, peer_port)) return fd;
  return -1;
}

bool peer_has_left(int fd) {
  // POLLRDHUP also reports a peer that closed just its sending half, even while unread data waits.
  // The zero timeout keeps the call from blocking.
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // No event, or a failed poll, counts as a peer still there.
  if (ready <= 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace vorel::platform
