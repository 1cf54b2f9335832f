// The GUI toolkit's start: GTK must be initialised once, on the main thread, and every GTK
// or WebKit call stays on that thread afterwards (GTK 3 does not check; it fails silently).
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace vorel::shell {

// Notes the calling thread as the toolkit's thread. Call first thing on the main thread.
void adopt_toolkit_thread();
bool on_toolkit_thread();

// Initialises GTK once (later calls return the first outcome). Fails when there is no
// display to open; the error names the display.
std::expected<void, std::string> init_toolkit();
bool toolkit_ready();

// Runs `task` on the toolkit's thread the next time its main loop comes round, never at
// once inside the call (not even when called on that thread). Safe from any thread.
void run_on_toolkit_thread(std::function<void()> task);

}  // namespace vorel::shell
