// Keeps the main window's page alive when its web process is not. When the web process ends
// (a crash, its memory limit, or a reload the person asked for), the page it showed is
// loaded again: the same address, or the engine's root page when that address is gone or
// will not load. Once it has loaded, the page hears why through the "vorel-shell" event
//   {"t":"page-restarted","reason":"crashed"|"memory"|"reload"}
// which is also kept in window.__vorelPageRestarted for a page whose listener comes later.
// A web process that stops answering for kUnresponsiveSeconds is shown to the person (the
// loop's callback draws a bar in the window, not in the page) until it answers again or is
// reloaded. Three crashes within kCrashSpan stop the reloading: the loop's give-up callback
// runs instead of a fourth load.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace vorel::shell {

inline constexpr int kUnresponsiveSeconds = 10;
inline constexpr int kCrashesToGiveUp = 3;
inline constexpr std::chrono::seconds kCrashSpan{60};

// Counts crashes: note() is true for the crash that makes kCrashesToGiveUp within kCrashSpan.
class CrashCount {
 public:
  bool note(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

struct WebProcessHooks {
  std::function<std::string()> root_address;          // the engine's root page as it is now
  std::function<void(bool)> show_unresponsive;         // true: show the bar, false: take it away
  std::function<void()> give_up;                       // after too many crashes
};

void install_web_process_guard(WebKitWebView* view, WebProcessHooks hooks);

// The person's answer to the bar: ends the hung web process, and the guard loads the page
// again in a new one.
void reload_hung_page(WebKitWebView* view);

// The message the page hears after a restart, as text (compact JSON).
std::string page_restarted_json(WebKitWebProcessTerminationReason reason);

}  // namespace vorel::shell
