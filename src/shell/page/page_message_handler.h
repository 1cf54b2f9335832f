// What the shell does with a message that the page posted through window.ipc.postMessage:
// only the engine's own pages are heard; a folder request opens the picker, an update
// decision goes to the update driver's inbox, a request to show the downloads folder opens
// it; everything else is dropped without a trace.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/loop/event_queue.h"
#include "shell/loop/port_cell.h"
#include "shell/page/page_messages.h"
#include "ota/driver/channel.h"

namespace vorel::shell {

class PageMessageHandler {
 public:
  // Opens the folder picker for a request (one at a time; it answers through the sender).
  using FolderChooser = std::function<void(const PickIn&, const EventSender&)>;

  // Opens the downloads folder in the system's file manager.
  using ShowDownloads = std::function<void()>;

  // What else the page can ask for or tell: {"t":"show-crashes"} opens the crash reports'
  // folder; its hello (which also goes to the update driver) is heard here too.
  struct MoreCalls {
    std::function<void()> show_crashes;
    std::function<void()> page_said_hello;
  };

  PageMessageHandler(EventSender sender, std::shared_ptr<EnginePortCell> port,
                     FolderChooser choose_folder, std::optional<ota::driver::DriverSender> inbox,
                     ShowDownloads show_downloads = nullptr, MoreCalls more = {});

  // `page_address` is the address of the page that posted, at that moment. Never blocks:
  // it parses, hands on and returns.
  void handle_page_message(std::string_view page_address, std::string_view text) const;

 private:
  EventSender sender_;
  std::shared_ptr<EnginePortCell> port_;
  FolderChooser choose_folder_;
  std::optional<ota::driver::DriverSender> inbox_;
  ShowDownloads show_downloads_;
  MoreCalls more_;
};

}  // namespace vorel::shell
