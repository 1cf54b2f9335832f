// Round trip of an MCP `ping` through `vorel mcp-stdio` against the same request sent
// straight to the engine over loopback HTTP, in one run against one engine.
//   bridge_roundtrip <vorel executable> <resources folder> [messages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "http/loopback.h"
#include "platform/env.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both paths send this same text with the same id. Answers need no matching by id, because neither
// loop sends a request before the last one is answered.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

struct Figures {
  double median_us, p99_us;
};

// Takes its own copy, so sorting leaves the caller's samples in order of time. It needs at least
// one sample. The indexes round down: 5000 samples give 2500 and 4950, and 200 give 100 and 198.
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

std::vector<double> direct(const vorel::engine::Engine& engine, int count) {
  vorel::http::LoopbackRequest request{
      .port = engine.port(),
      .method = "POST",
      .path = "/mcp",
      .headers = {{"Authorization", "Bearer " + engine.token()},
                  {"Content-Type", "application/json"},
                  {"Accept", "application/json, text/event-stream"}},
      .body = kPing,
      .read_timeout = std::chrono::seconds(600)};
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto response = vorel::http::loopback_request(request);
    // The clock stops before the status is looked at. A failed request ends the program, so a
    // returned list holds only requests answered with 200.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!response || response->status != 200) {
      std::fprintf(stderr, "direct request failed\n");
      std::exit(1);
    }
  }
  return samples;
}

long peak_rss_kib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Skips the six characters of the label; stol then passes over the blanks and stops at the unit,
  // so "VmHWM:  5120 kB" gives 5120. A missing file or line gives -1.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// One bridge process serves all the messages. Nothing waits for it to be ready, so the first
// sample also holds what is left of its start-up; one slow sample among 5000 sorts beyond the p99
// index.
std::vector<double> bridged(const std::filesystem::path& vorel, const std::filesystem::path& data,
                            int count, long& rss_kib) {
  vorel::platform::SpawnOptions options;
  options.program = vorel;
  options.args = {"mcp-stdio"};
  options.env = {{"VOREL_HOME", data.string()}};
  auto bridge = vorel::platform::Child::spawn(options);
  if (!bridge) {
    std::fprintf(stderr, "cannot start the bridge: %s\n", bridge.error().c_str());
    std::exit(1);
  }
  const std::string line = kPing + "\n";
  std::vector<double> samples;
  std::string pending;
  std::byte buffer[4096];
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!bridge->stdin_pipe.write_all(std::as_bytes(std::span(line)))) std::exit(1);
    // An answer may arrive in pieces or be longer than the buffer, so reading goes on until a
    // newline ends it. A read of zero bytes means the bridge has closed its output.
    while (pending.find('\n') == std::string::npos) {
      auto n = bridge->stdout_pipe.read_some(buffer);
      if (!n || *n == 0) std::exit(1);
      pending.append(reinterpret_cast<const char*>(buffer), *n);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // Drops the answer through its newline and keeps any bytes behind it for the next round.
    pending.erase(0, pending.find('\n') + 1);
  }
  // Must come before the wait: once the process is reaped, its /proc entry is gone.
  rss_kib = peak_rss_kib(bridge->pid());
  // Ends the bridge's input before waiting for it to exit.
  bridge->stdin_pipe.close();
  bridge->wait();
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bridge_roundtrip <vorel executable> <resources folder> [messages]\n", stderr);
    return 2;
  }
  const int count = argc > 3 ? std::stoi(argv[3]) : 5000;
  // The process id keeps runs going at the same time out of each other's folders.
  const auto data = vorel::platform::temp_dir() / ("vorel-bench-" + std::to_string(vorel::platform::process_id()));
  auto engine = vorel::engine::ensure_engine(data, argv[2]);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  direct(*engine, 200);  // warm-up
  const auto d = figures(direct(*engine, count));
  long rss = 0;
  const auto b = figures(bridged(argv[1], data, count, rss));
  std::printf("MCP ping round trip (%d messages each, one engine):\n", count);
  std::printf("  direct HTTP   median %8.1f us   p99 %8.1f us\n", d.median_us, d.p99_us);
  std::printf("  mcp-stdio     median %8.1f us   p99 %8.1f us\n", b.median_us, b.p99_us);
  std::printf("  ratio         median %8.2fx     p99 %8.2fx\n", b.median_us / d.median_us, b.p99_us / d.p99_us);
  std::printf("  bridge peak RSS %ld KiB\n", rss);
  std::error_code ec;
  engine = std::unexpected(std::string());  // stop the engine before removing its folder
  // With an error code given, a folder that cannot be removed does not throw after the figures are
  // printed.
  std::filesystem::remove_all(data, ec);
  return 0;
}
