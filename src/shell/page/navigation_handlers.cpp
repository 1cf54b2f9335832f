#include "shell/page/navigation_handlers.h"

#include <gio/gio.h>

#include <cstdio>
#include <string_view>

#include "shell/page/navigation_policy.h"

namespace vorel::shell {
namespace {

using HooksPtr = std::shared_ptr<NavigationHooks>;

HooksPtr& hooks_of(gpointer data) { return *static_cast<HooksPtr*>(data); }

std::string request_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // window.open() without an address opens an empty page.
  return uri && *uri ? uri : "about:blank";
}

// True when the navigation may go ahead; otherwise it was dealt with here. Only what the
// user started (a click, a key) opens in the user's browser: a frame or a script that
// reaches for another site on its own is refused, and a frame that may not load stays empty.
bool allowed(const NavigationHooks& hooks, WebKitNavigationAction* action) {
  const std::string address = request_address(action);
  switch (navigation_policy(address, hooks.port->load())) {
    case NavigationDecision::Allow:
      return true;
    case NavigationDecision::OpenOutside:
      if (webkit_navigation_action_is_user_gesture(action)) hooks.open_outside(address);
      return false;
    case NavigationDecision::Block:
      return false;
  }
  return false;
}

bool is_data_address(const char* address) { return address && std::string_view(address).starts_with("data:"); }

gboolean decide_response(WebKitResponsePolicyDecision* decision) {
  // A data: address is never shown, in the window or in a frame (a page could dress up as
  // anything in one); it gets this far only as a download that the page started.
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  if (request && is_data_address(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  // WebKit neither shows nor saves a main document of a type it cannot show unless told.
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision) &&
      !webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  // The page's own downloads of data: addresses (<a download href="data:…">, how an editor
  // exports a picture) need the navigation to start: what it answers is refused above
  // unless it becomes a download.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_data_address(webkit_uri_request_get_uri(
                                                                    webkit_navigation_action_get_request(action))))
    return FALSE;
  if (allowed(*hooks_of(data), action)) return FALSE;  // the default: go ahead
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new window is as large as the window it came from, or as the page asked for with
// window.open's features.
struct Popup {
  HooksPtr hooks;
  int opener_width = 0;
  int opener_height = 0;
};

void on_popup_ready(WebKitWebView* view, gpointer data) {
  const auto& popup = *static_cast<Popup*>(data);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(properties, &asked);
  const int width = asked.width > 0 ? asked.width : popup.opener_width;
  const int height = asked.height > 0 ? asked.height : popup.opener_height;
  popup.hooks->show_popup(GTK_WIDGET(view), width, height);
}

void on_popup_close(WebKitWebView* view, gpointer) {
  if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(window))
    gtk_widget_destroy(window);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const HooksPtr& hooks = hooks_of(data);
  if (!allowed(*hooks, action) || !hooks->show_popup) return nullptr;
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  install_navigation_handlers(WEBKIT_WEB_VIEW(popup), hooks);
  auto* ready = new Popup{hooks};
  if (GtkWidget* opener = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(opener))
    gtk_window_get_size(GTK_WINDOW(opener), &ready->opener_width, &ready->opener_height);
  g_signal_connect_data(popup, "ready-to-show", G_CALLBACK(on_popup_ready), ready,
                        [](gpointer popup_data, GClosure*) { delete static_cast<Popup*>(popup_data); }, GConnectFlags{});
  g_signal_connect(popup, "close", G_CALLBACK(on_popup_close), nullptr);
  return popup;
}

}  // namespace

void open_with_default_handler(const std::string& address) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "vorel: cannot open %s: %s\n", address.c_str(),
                 error ? error->message : "no handler");
    g_clear_error(&error);
  }
}

void install_navigation_handlers(WebKitWebView* view, std::shared_ptr<NavigationHooks> hooks) {
  auto destroy = [](gpointer data, GClosure*) { delete static_cast<HooksPtr*>(data); };
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new HooksPtr(hooks),
                        destroy, GConnectFlags{});
  g_signal_connect_data(view, "create", G_CALLBACK(on_create), new HooksPtr(std::move(hooks)),
                        destroy, GConnectFlags{});
}

}  // namespace vorel::shell
