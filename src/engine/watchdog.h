// The desktop shell's engine watchdog: checks the engine's health and, after two failed
// checks in a row, gets a working engine again and hands it to the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/engine.h"

namespace vorel::engine {

// The engine swap flag: set while the running engine is being replaced by an update, so
// that the watchdog leaves it alone. One process-wide value, false at start.
bool engine_swap_in_progress();
void set_engine_swap_in_progress(bool in_progress);

// Hands a new Engine to the event loop (as EngineReplaced). Returns false when the event
// loop is gone; the Engine is then dropped.
using EngineSender = std::function<bool(Engine)>;

struct WatchdogSetup {
  std::filesystem::path data_dir;
  std::filesystem::path resources_dir;
  uint16_t port = 0;  // the engine to watch at first
  std::chrono::milliseconds period = std::chrono::seconds(2);
};

// The watchdog loop, on the calling thread: every period (and not while the engine swap
// flag is set) it checks the port's health; at the second failure in a row it calls
// ensure_engine, sends the new Engine and watches its port from then on, or prints
// "watchdog: cannot restart the engine: " + the error on standard error and waits for two
// more failures. Returns only when a send fails.
void run_watchdog(WatchdogSetup setup, const EngineSender& send);

// run_watchdog on a detached thread of its own, for the life of the process.
void start_watchdog(WatchdogSetup setup, EngineSender send);

}  // namespace vorel::engine
