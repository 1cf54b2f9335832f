// The page's session in the main browser: the engine answers its API only to the token or
// to this cookie, so the cookie must be in the browser's store before the browser asks the
// engine for a page. It is HttpOnly (the page's scripts never read it), SameSite=Strict,
// host-only for 127.0.0.1 and localhost (the two names the engine answers at), and a
// session cookie, which is never written to the browser's cookie file. Its value is derived
// from the engine token (config/page_session.h); the token itself never reaches the page.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace vorel::shell {

// Puts the page session of `engine_token` into the view's cookie store. Until the store has
// it, addresses given to navigate() wait (the last one given wins) and are loaded then,
// before `then` runs on the main thread. A cookie that the store refuses is logged and the
// page loads anyway: it then says to open the app, which is all the engine shows it.
void set_page_session(WebKitWebView* view, const std::string& engine_token, std::function<void()> then = {});

// Whether an address for the view must wait for its session; it is kept to be loaded then.
bool hold_until_session(WebKitWebView* view, const std::string& address);

}  // namespace vorel::shell
