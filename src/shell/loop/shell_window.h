// The window and what is in it, made at start-up in this order: the window (with its close
// handling), the embedded browser (with the page-message handler), the menu bar, and the
// menu forwarder. Each step fills the event-loop state; the errors are the toolkit's or
// the browser's own texts. It is the loop's because each step ties the window and the page
// to each other and to that state, which neither of them may see.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/loop/shell_state.h"
#include "ota/driver/channel.h"

namespace vorel::shell {

// The main window with its icon; closing it takes the quit path.
std::expected<void, std::string> create_shell_window(ShellState& state);

struct EditorViewSetup {
  std::string first_url;
  std::optional<ota::driver::DriverSender> update_inbox;  // where update decisions go, if anywhere
  std::function<void(const std::string&)> open_outside;  // empty: the system's handler
};

// The browser in the window, loading the first address.
std::expected<void, std::string> create_editor_view(ShellState& state, EditorViewSetup setup);

// The menu bar on top of the window, with its shortcuts.
void attach_menu_bar(ShellState& state);

// Menu activations become Menu events.
void install_menu_forwarding(ShellState& state);

}  // namespace vorel::shell
