// The update driver's way into the window: its requests become ShellEvents posted to the
// event loop, and its update states scripts run in the page.
#pragma once

#include "ota/driver/shell_link.h"
#include "shell/loop/event_queue.h"

namespace vorel::shell {

class UpdateLink final : public ota::driver::ShellLink {
 public:
  explicit UpdateLink(EventSender sender) : sender_(std::move(sender)) {}
  void send_state(const ota::mod::UiOut& state) override;
  std::expected<bool, std::string> stop_engine(std::chrono::milliseconds limit) override;
  std::expected<void, std::string> engine_swapped(engine::Engine engine, bool reload) override;
  std::expected<void, std::string> apply_staged_app(const ota::swap::StagedApp& app,
                                                    std::chrono::milliseconds limit) override;

 private:
  EventSender sender_;
};

}  // namespace vorel::shell
