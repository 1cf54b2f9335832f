/*
 * Sorts a message posted by a page into a folder request, one of two folder openings or an update
 * decision. The sender's address is checked first, then the parsers are tried in turn on the same
 * text, and the first match ends the work.
 */
#include "shell/page/page_message_handler.h"

#include "shell/page/navigation_policy.h"

namespace vorel::shell {

PageMessageHandler::PageMessageHandler(EventSender sender, std::shared_ptr<EnginePortCell> port,
                                       FolderChooser choose_folder,
                                       std::optional<ota::driver::DriverSender> inbox,
                                       ShowDownloads show_downloads, MoreCalls more)
    : sender_(std::move(sender)),
      port_(std::move(port)),
      choose_folder_(std::move(choose_folder)),
      inbox_(std::move(inbox)),
      show_downloads_(std::move(show_downloads)),
      more_(std::move(more)) {}

void PageMessageHandler::handle_page_message(std::string_view page_address, std::string_view text) const {
  // The port is read anew for this message, so a page from an engine on a different port is not
  // heard.
  if (navigation_policy(page_address, port_->load()) != NavigationDecision::Allow) return;
  if (auto request = parse_pick_in(text)) {
    // Called without a check, so choose_folder_ must not be empty; the other callbacks may be.
    choose_folder_(*request, sender_);
    return;
  }
  if (is_show_downloads(text)) {
    if (show_downloads_) show_downloads_();
    return;
  }
  if (is_show_crashes(text)) {
    if (more_.show_crashes) more_.show_crashes();
    return;
  }
  auto decision = parse_ui_in(text);
  if (decision == UiIn::Hello && more_.page_said_hello) more_.page_said_hello();
  if (decision && inbox_) {
    // A driver that has ended refuses the decision; nothing more is to be done with it.
    (void)inbox_->send(*decision);
  }
}

}  // namespace vorel::shell
