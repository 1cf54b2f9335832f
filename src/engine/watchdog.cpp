/*
 * Polls the engine's health on one thread and replaces the engine after two failures in a row, so
 * a single slow answer does not cause a restart. The swap flag is atomic because other threads may
 * set it while the loop reads it; while it is set, the loop only sleeps.
 */
#include "engine/watchdog.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "http/loopback.h"

namespace vorel::engine {
namespace {

std::atomic<bool> swap_in_progress{false};

void report_restart_failure(const std::string& error) {
  std::string line = "watchdog: cannot restart the engine: " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool engine_swap_in_progress() { return swap_in_progress.load(); }

void set_engine_swap_in_progress(bool in_progress) { swap_in_progress.store(in_progress); }

void run_watchdog(WatchdogSetup setup, const EngineSender& send) {
  bool previous_check_failed = false;
  for (;;) {
    // Sleeping first gives a newly obtained engine one period before its first check.
    std::this_thread::sleep_for(setup.period);
    while (engine_swap_in_progress()) std::this_thread::sleep_for(setup.period);

    if (http::engine_healthy(setup.port)) {
      previous_check_failed = false;
      continue;
    }
    if (!previous_check_failed) {
      previous_check_failed = true;
      continue;
    }
    previous_check_failed = false;
    auto engine = ensure_engine(setup.data_dir, setup.resources_dir);
    if (!engine) {
      report_restart_failure(engine.error());
      continue;
    }
    // Read before the move below, which gives the engine away; later rounds check this port.
    setup.port = engine->port();
    if (!send(std::move(*engine))) return;
  }
}

void start_watchdog(WatchdogSetup setup, EngineSender send) {
  // The lambda owns send, so the reference run_watchdog takes stays valid as long as the loop.
  std::thread([setup = std::move(setup), send = std::move(send)] { run_watchdog(setup, send); })
      .detach();
}

}  // namespace vorel::engine
