// The render service's way into the window: browse jobs reach the hidden pages as RenderJob
// events, and a settings change that switched the language relabels the menus.
#pragma once

#include <filesystem>
#include <memory>

#include "render_shell/page_worker.h"
#include "render_shell/service.h"
#include "shell/loop/event_queue.h"

namespace vorel::shell {

class RenderLink final : public render_shell::PageWorker {
 public:
  explicit RenderLink(EventSender sender) : sender_(std::move(sender)) {}
  std::expected<void, std::string> open(uint64_t page_id, const std::string& address,
                                        std::chrono::milliseconds wait) override;
  std::expected<std::string, std::string> evaluate(uint64_t page_id, const std::string& script,
                                                   std::chrono::milliseconds wait) override;
  void close(uint64_t page_id) override;

 private:
  EventSender sender_;
};

// The service's handlers for this shell: browse jobs through the event loop, settings
// changes that post LanguageChanged.
std::shared_ptr<render_shell::ServiceHandlers> render_handlers(const EventSender& sender,
                                                               const std::filesystem::path& data_dir);

}  // namespace vorel::shell
