// The embedded browser of the main window: WebKitGTK with its data in "webview" inside the
// data folder, the window.ipc object in every page, media allowed to play without a user
// gesture, spelling checked, a context menu of editing items only (browser_menu.h), and the
// navigation, new-window, download and page-message handlers.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/loop/port_cell.h"

namespace vorel::shell {

// The name of the page-message channel: window.webkit.messageHandlers.vorel.
inline constexpr const char* kMessageChannel = "vorel";

// Defines the frozen window.ipc before any script of the page runs.
inline constexpr const char* kIpcInitScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    "window.webkit.messageHandlers.vorel.postMessage(s) }) });";

struct BrowserSetup {
  std::filesystem::path data_dir;
  std::string first_url;
  // The engine's token: the page session derived from it is in the browser before the
  // first address loads (page_session.h).
  std::string engine_token;
  std::shared_ptr<EnginePortCell> port;
  // Every message that a page posted, with the main page's address at that moment.
  std::function<void(std::string_view page_address, std::string_view text)> on_page_message;
  // Where OpenOutside addresses go; the system's default handler when empty.
  std::function<void(const std::string&)> open_outside;
  // The window for a browser that a page opened, at its first size (navigation_handlers.h).
  std::function<void(GtkWidget* browser, int width, int height)> show_popup;
};

// The browser widget, loading the first address once the page session is in place. The
// error is the browser's text.
std::expected<WebKitWebView*, std::string> create_browser(BrowserSetup setup);

void navigate(WebKitWebView* view, const std::string& address);

// VOREL_DEVTOOLS=1 in the environment turns on WebKit's inspector and the context menu's
// "Inspect", in any build; off otherwise.
bool developer_tools_wanted();

// Text fields and text edited in place are checked for spelling in `language` (a dictionary
// name: "en_US", "vi_VN"); called again when the shell language changes.
void check_spelling_in(WebKitWebView* view, const char* language);

// Evaluates the script in the main page; its result and errors are ignored.
void run_script(WebKitWebView* view, const std::string& script);

// Evaluates the script and hands its value as JSON text (empty for undefined) or the
// error text to `done`, on the main thread.
using ScriptResult = std::expected<std::string, std::string>;
void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::function<void(ScriptResult)> done);

// An editing command of the Edit menu, by WebKit's name ("Undo", "SelectAll"). The page is
// offered it first, as a cancelable "vorel-edit-command" event whose detail is the name
// with a small first letter ("undo", "selectAll"): an editor with its own history or
// selection takes it by cancelling the event. Otherwise the browser's own command runs, as
// in any text field. `command` must outlive the page's answer (WebKit's names are literals).
void run_editing_command(WebKitWebView* view, const char* command);

}  // namespace vorel::shell
