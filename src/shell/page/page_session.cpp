#include "shell/page/page_session.h"

#include <libsoup/soup.h>

#include <array>
#include <cstdio>
#include <memory>

#include "config/page_session.h"
#include "shell/page/view_owned.h"

namespace vorel::shell {
namespace {

constexpr std::array<const char*, 2> kEngineHosts = {"127.0.0.1", "localhost"};
constexpr const char* kGateKey = "vorel-page-session";

// Per view: how many cookie stores are under way, and the address that waits for them.
struct SessionGate {
  int setting = 0;
  std::string waiting;
};

SessionGate& gate_of(WebKitWebView* view) {
  auto* gate = static_cast<SessionGate*>(g_object_get_data(G_OBJECT(view), kGateKey));
  if (!gate) gate = keep_with(view, kGateKey, std::make_unique<SessionGate>());
  return *gate;
}

struct PendingSession {
  WebKitWebView* view;
  int left = 0;
  std::function<void()> then;
};

void cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingSession*>(data);
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
    std::fprintf(stderr, "vorel: the page session was not stored: %s\n", error ? error->message : "no reason given");
    g_clear_error(&error);
  }
  if (--pending->left > 0) return;
  std::unique_ptr<PendingSession> done(pending);
  SessionGate& gate = gate_of(done->view);
  // A newer session under way keeps the gate shut; its own end opens it.
  if (--gate.setting == 0 && !gate.waiting.empty()) {
    const std::string address = std::move(gate.waiting);
    gate.waiting.clear();
    webkit_web_view_load_uri(done->view, address.c_str());
  }
  if (done->then) done->then();
}

}  // namespace

bool hold_until_session(WebKitWebView* view, const std::string& address) {
  SessionGate& gate = gate_of(view);
  if (gate.setting == 0) return false;
  gate.waiting = address;
  return true;
}

void set_page_session(WebKitWebView* view, const std::string& engine_token, std::function<void()> then) {
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  const std::string name(config::kPageSessionCookie);
  const std::string value = config::page_session_value(engine_token);
  ++gate_of(view).setting;
  // The view outlives every callback: it is the window's, and the window lives until exit.
  auto* pending = new PendingSession{view, static_cast<int>(kEngineHosts.size()), std::move(then)};
  for (const char* host : kEngineHosts) {
    // A domain without a leading dot is host-only; -1 makes it a session cookie.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host, "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, cookie_added, pending);
    soup_cookie_free(cookie);
  }
}

}  // namespace vorel::shell
