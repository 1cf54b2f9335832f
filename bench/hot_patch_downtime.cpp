// hot_patch_downtime <resources-folder> <rounds>: how long the engine's /health goes
// unanswered while a hot patch swaps in a new engine (the driver's own apply_components,
// the new engine already staged), against the engine's cold start (from spawn to the first
// /health answer), both measured here in the same run. Prints the medians and their ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/resources.h"
#include "http/loopback.h"
#include "ota/driver/hot_patch.h"
#include "ota/manifest/pinned_keys.h"
#include "ota/stage/stage.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorel::engine::Engine;

namespace {

// The window's part, played by the benchmark: it owns the running engine.
class BenchLink final : public vorel::ota::driver::ShellLink {
 public:
  // Empty between stop_engine and engine_swapped. It must be filled before each round, because
  // main takes the port to poll from it.
  std::optional<Engine> engine;
  void send_state(const vorel::ota::mod::UiOut&) override {}
  // Destroys the Engine held here and answers at once; the time limit is not consulted.
  std::expected<bool, std::string> stop_engine(std::chrono::milliseconds) override {
    engine.reset();
    return true;
  }
  std::expected<void, std::string> engine_swapped(Engine fresh, bool) override {
    engine.emplace(std::move(fresh));
    return {};
  }
  std::expected<void, std::string> apply_staged_app(const vorel::ota::swap::StagedApp&,
                                                    std::chrono::milliseconds) override {
    return std::unexpected("not measured here");
  }
};

// Sorts a copy and takes the upper middle for an even count: of four times, index 2, the third
// smallest. The list must not be empty.
double median_ms(std::vector<Clock::duration> times) {
  std::ranges::sort(times);
  return std::chrono::duration<double, std::milli>(times[times.size() / 2]).count();
}

// The clock covers both the spawn and the polling, to within about the 1 ms pause between polls.
// The engine is destroyed on return, after the time has been taken, so its shutdown is not in the
// figure and the next round starts another.
Clock::duration cold_start(const fs::path& data, const fs::path& resources) {
  const auto start = Clock::now();
  auto engine = vorel::engine::restart_engine(data, resources, vorel::engine::engine_paths(resources));
  if (!engine) {
    std::cerr << "engine start: " << engine.error() << "\n";
    std::exit(1);
  }
  while (!vorel::http::engine_healthy(engine->port())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Clock::now() - start;
}

// The longest run of unanswered /health polls while `work` runs.
Clock::duration longest_silence(uint16_t port, const std::function<void()>& work) {
  // The flag is shared by both threads and so is atomic. The longest gap is a plain value: only
  // the poller touches it until the join, after which it can be read here.
  std::atomic<bool> done{false};
  Clock::duration longest{};
  std::thread poller([&] {
    auto last_answer = Clock::now();
    while (!done.load()) {
      if (vorel::http::engine_healthy(port)) {
        // A gap counts only when an answer ends it. With answers at 10, 11 and 260 ms the longest
        // is 249 ms. Silence still going on when polling stops would add nothing, which is why
        // polling continues for a while after the work returns.
        longest = std::max(longest, Clock::now() - last_answer);
        last_answer = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poller sees the new engine
  done.store(true);
  poller.join();
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hot_patch_downtime <resources-folder> <rounds>\n";
    return 2;
  }
  const fs::path resources = argv[1];
  // atoi gives 0 for text that is no number; the lower bound of 1 keeps both lists from being
  // empty when their medians are taken.
  const int rounds = std::max(1, std::atoi(argv[2]));
  const fs::path data = fs::temp_directory_path() / ("vorel-bench-" + std::to_string(::getpid()));
  fs::create_directories(data);
  const auto executable = vorel::platform::read_file(vorel::engine::engine_paths(resources).engine_exe);
  if (!executable) {
    std::cerr << "the engine cannot be read: " << executable.error() << "\n";
    return 1;
  }

  std::vector<Clock::duration> cold, silent;
  // All cold starts come before the link gets its engine, so none of them shares the data folder
  // with an engine kept running here.
  for (int round = 0; round < rounds; ++round) cold.push_back(cold_start(data, resources));

  BenchLink link;
  auto first = vorel::engine::restart_engine(data, resources, vorel::engine::engine_paths(resources));
  if (!first) return 1;
  link.engine.emplace(std::move(*first));
  auto [sender, receiver] = vorel::ota::driver::driver_channel();
  const vorel::ota::fetch::HttpsFetcher fetcher;
  // One context serves all the rounds, since the channel's only receiver is moved into it.
  vorel::ota::driver::DriverContext context{data, resources, {}, "", "", {}, fetcher, std::move(receiver), link};
  for (int round = 0; round < rounds; ++round) {
    vorel::ota::manifest::EngineLayer layer;
    // Each round stages the same executable bytes under a new version, 90.0.1, then 90.0.2 and so
    // on, so every patch has a version of its own to move to.
    layer.version = "90.0." + std::to_string(round + 1);
    layer.min_shell = "0.1";
    if (auto staged = vorel::ota::stage::stage_engine(data, layer, *executable); !staged) {
      std::cerr << "stage: " << staged.error() << "\n";
      return 1;
    }
    vorel::ota::driver::ComponentsPlan plan{layer, std::nullopt};
    vorel::ota::driver::HotPatchResult result;
    // The port is read before the patch and stays fixed while polling, so the new engine's answers
    // count only if it listens where the old one did. Staging is already done and outside the
    // measured time.
    silent.push_back(longest_silence(link.engine->port(), [&] {
      result = vorel::ota::driver::apply_components(context, {}, plan);
    }));
    // Checked after the measurement because the polled work returns nothing. Any outcome but Done
    // is read as the error text.
    if (!std::holds_alternative<vorel::ota::driver::Done>(result)) {
      std::cerr << "hot patch: " << std::get<std::string>(result) << "\n";
      return 1;
    }
  }
  // The engine goes first, as it was started on the folder removed next.
  link.engine.reset();
  fs::remove_all(data);
  const double cold_ms = median_ms(cold), silent_ms = median_ms(silent);
  std::cout << "engine cold start (median of " << rounds << "): " << cold_ms << " ms\n"
            << "/health unanswered during a hot patch (median): " << silent_ms << " ms\n"
            << "ratio: " << silent_ms / cold_ms << "x (target <= 1.5x)\n";
  return 0;
}
