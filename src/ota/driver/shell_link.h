// What the update driver asks of the window's event loop. The loop owns the window and the
// running engine; the driver only posts requests and waits for their answers. The shell
// implements this with its events; tests implement it directly.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "engine/engine.h"
#include "ota/mod/update_messages.h"
#include "ota/swap/install.h"

namespace vorel::ota::driver {

// The texts a request that could not be answered ends with.
inline constexpr std::string_view kLoopGone = "the event loop is gone";
inline constexpr std::string_view kAppClosing = "the app is closing";
inline constexpr std::string_view kNoAnswer = "the window did not answer";

class ShellLink {
 public:
  virtual ~ShellLink() = default;
  // Tells the page an update state; does not wait for it.
  virtual void send_state(const mod::UiOut& state) = 0;
  // Stops the engine this shell started: true, or false when the running engine was
  // adopted from another process (it is left alone). Errors: the three texts above.
  virtual std::expected<bool, std::string> stop_engine(std::chrono::milliseconds limit) = 0;
  // Hands a new engine to the loop, which reloads the page when `reload` is set.
  virtual std::expected<void, std::string> engine_swapped(engine::Engine engine, bool reload) = 0;
  // Swaps the staged shell in; on success the loop ends the process. Errors: the swap's
  // text or the three texts above.
  virtual std::expected<void, std::string> apply_staged_app(const swap::StagedApp& app,
                                                            std::chrono::milliseconds limit) = 0;
};

}  // namespace vorel::ota::driver
