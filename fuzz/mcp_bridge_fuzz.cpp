// The bridge between an AI app and the engine, fed hostile bytes from both sides: the input
// lines of the app, and the answer of an engine stand-in on a loopback port. Whatever
// arrives, the bridge keeps running and every line it writes is one valid JSON value.
//
// Input: one byte choosing the answer's HTTP status, the answer body, the separator
// "\n|\n", then the app's lines (each one is forwarded as a request).
#include <array>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "fuzz_support.h"
#include "mcp_stdio/bridge.h"
#include "platform/tcp.h"
#include "platform/utf8.h"

namespace {

constexpr std::array<int, 8> kStatuses{200, 200, 200, 202, 204, 400, 401, 500};
constexpr std::string_view kSeparator = "\n|\n";

std::mutex answer_mutex;
std::string answer;  // the whole HTTP answer for the next requests

// Reads one request (head, then Content-Length bytes of body) and answers it.
void serve(vorel::platform::TcpStream stream) {
  std::string received;
  std::array<std::byte, 4096> buffer;
  for (;;) {
    auto head_end = received.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      constexpr std::string_view kLength = "Content-Length: ";
      if (auto at = received.find(kLength); at != std::string::npos && at < head_end)
        length = std::stoul(received.substr(at + kLength.size()));
      if (received.size() >= head_end + 4 + length) break;
    }
    auto got = stream.receive_some(buffer);
    if (!got || *got == 0) return;
    received.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  std::string reply;
  {
    std::lock_guard lock(answer_mutex);
    reply = answer;
  }
  vorel::fuzz::send_all(stream, reply);
}

struct Setup {
  std::filesystem::path data_dir;
  std::filesystem::path resources_dir;

  Setup() {
    const auto& scratch = vorel::fuzz::scratch_dir();
    data_dir = scratch / "data";
    resources_dir = scratch / "resources";  // empty: the bridge can never start an engine
    std::filesystem::create_directories(resources_dir);
    auto listener = vorel::platform::TcpListener::bind_loopback();
    if (!listener) vorel::fuzz::fail("the engine stand-in cannot listen");
    if (!vorel::config::write_settings(data_dir, listener->port(), std::string(64, 'a')))
      vorel::fuzz::fail("the harness cannot write settings.json");
    std::thread([l = std::move(*listener)]() mutable {
      for (;;)
        if (auto stream = l.accept()) serve(std::move(*stream));
    }).detach();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  static const Setup setup;
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % kStatuses.size()];
  const auto rest = vorel::fuzz::as_text(data + 1, size - 1);
  const auto cut = rest.find(kSeparator);
  if (cut == std::string_view::npos) return 0;
  const auto body = rest.substr(0, cut);
  const std::string lines(rest.substr(cut + kSeparator.size()));
  {
    std::lock_guard lock(answer_mutex);
    answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  }

  std::istringstream in(lines);
  std::ostringstream out;
  vorel::mcp_stdio::run_bridge(in, out, setup.data_dir, setup.resources_dir);

  std::istringstream written(out.str());
  std::string line;
  while (std::getline(written, line)) {
    if (!vorel::platform::is_valid_utf8(line)) fail("the bridge wrote a line that is not UTF-8");
    if (!nlohmann::json::accept(line)) fail("the bridge wrote a line that is not one JSON value");
  }
  return 0;
}
