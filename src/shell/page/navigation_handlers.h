// The main browser's navigation, new-window and response handlers, all decided by
// navigation_policy with the port from the engine port cell at that moment. WebKitGTK does
// not say whether a navigation is the top document's or a frame's, so frames are held to
// the same rule: no other site can load inside the window, not even in a frame, which
// also keeps other sites away from the page-message channel. An address for the user's
// browser goes there only when the user started the navigation; data: addresses are never
// shown, only saved when the page downloads one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/loop/port_cell.h"

namespace vorel::shell {

struct NavigationHooks {
  std::shared_ptr<EnginePortCell> port;
  // Opens an address with the user's default handler (their web browser).
  std::function<void(const std::string&)> open_outside;
  // Puts a browser that a page opened into a window of its own, `width` x `height` at
  // first. Without it, pages open no windows.
  std::function<void(GtkWidget* browser, int width, int height)> show_popup;
};

// Opens the address with the system's default handler; failures go to standard error.
void open_with_default_handler(const std::string& address);

// Allow: the navigation goes ahead; OpenOutside: cancelled and opened outside; Block:
// cancelled. A new window that is allowed opens as a window of its own, held to the same
// rules. A main-document response that the browser cannot show is downloaded.
void install_navigation_handlers(WebKitWebView* view, std::shared_ptr<NavigationHooks> hooks);

}  // namespace vorel::shell
