// The hand-over between two starts, from both ends. Even first byte: the rest is a request
// line sent to the running copy's server by any local program ("TOKEN" in it stands for the
// real token); the server answers "ok" exactly when it delivered one request, and delivers
// only valid links. Odd first byte: the rest is what a running copy answers to a later
// start; the start succeeds only on an "ok" line.
#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "instance/hand_over.h"
#include "platform/tcp.h"
#include "shell/links/deep_link.h"

namespace {

using vorel::fuzz::fail;

std::mutex delivered_mutex;
std::vector<vorel::instance::HandOverRequest> delivered;

struct Server {
  uint16_t port = 0;
  std::string token;

  Server() {
    const auto folder = vorel::fuzz::scratch_dir() / "running";
    std::filesystem::create_directories(folder);
    auto started = vorel::instance::start_hand_over_server(
        {folder, [](std::string_view link) { return vorel::shell::is_valid_link(link); },
         [](const vorel::instance::HandOverRequest& request) {
           std::lock_guard lock(delivered_mutex);
           delivered.push_back(request);
         }});
    if (!started) fail("the hand-over server did not start");
    std::ifstream ipc(folder / "instance.ipc");
    if (!(ipc >> port >> token)) fail("instance.ipc cannot be read");
  }
};

// Sends the request, ends the sending side, and reads the answer to its end.
std::optional<std::string> exchange(uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    answer.emplace();
    char buffer[256];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer->append(buffer, got);
  }
  ::close(fd);
  return answer;
}

void fuzz_server(std::string request) {
  static const Server server;
  for (std::size_t at; (at = request.find("TOKEN")) != std::string::npos;)
    request.replace(at, 5, server.token);
  {
    std::lock_guard lock(delivered_mutex);
    delivered.clear();
  }
  auto answer = exchange(server.port, request);
  if (!answer) {
    // The server may drop an overlong request before it is all sent, or still be reading
    // one that this side gave up on: it serves one connection at a time, so a request of
    // its own answered means that one is done, and cannot deliver into the next run.
    (void)exchange(server.port, "show " + server.token + "\n");
    return;
  }
  std::lock_guard lock(delivered_mutex);
  if (*answer != "ok\n" && !answer->empty()) fail("the server answered something else than ok");
  if (delivered.size() != (answer->empty() ? 0u : 1u)) fail("ok was not one delivered request");
  for (const auto& request_made : delivered)
    if (request_made.link && !vorel::shell::is_valid_link(*request_made.link))
      fail("the server delivered a link that is not valid");
}

// A running copy that reads one line and answers the fuzzer's bytes.
struct FakeRunningCopy {
  std::filesystem::path folder = vorel::fuzz::scratch_dir() / "later";
  std::mutex mutex;
  std::string reply;

  FakeRunningCopy() {
    std::filesystem::create_directories(folder);
    auto listener = vorel::platform::TcpListener::bind_loopback();
    if (!listener) fail("cannot listen");
    vorel::fuzz::write_bytes(folder / "instance.ipc", std::to_string(listener->port()) + " t0k\n");
    std::thread([this, l = std::move(*listener)]() mutable {
      for (;;) {
        auto stream = l.accept();
        if (!stream) continue;
        std::array<std::byte, 4096> buffer;
        std::string got;
        while (got.find('\n') == std::string::npos) {
          auto n = stream->receive_some(buffer);
          if (!n || *n == 0) break;
          got.append(reinterpret_cast<const char*>(buffer.data()), *n);
        }
        std::string answer;
        {
          std::lock_guard lock(mutex);
          answer = reply;
        }
        vorel::fuzz::send_all(*stream, answer);
      }
    }).detach();
  }
};

void fuzz_client(std::string_view reply) {
  static FakeRunningCopy copy;
  {
    std::lock_guard lock(copy.mutex);
    copy.reply = reply;
  }
  auto handed = vorel::instance::hand_over(copy.folder, std::string("vorel://settings"));
  std::string_view first = reply.substr(0, std::min(reply.find('\n'), reply.size()));
  while (!first.empty() && std::string_view(" \t\r\n\v\f").find(first.back()) != std::string_view::npos)
    first.remove_suffix(1);
  if (handed && first != "ok") fail("the start accepted an answer that is not ok");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const auto rest = vorel::fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) fuzz_server(std::string(rest));
  else fuzz_client(rest);
  return 0;
}
