/*
 * Builds the main window's web view and gives the shell its ways to act on it. create_browser
 * makes the context, content manager and settings, hands them to the view and attaches the
 * download, navigation, menu and message handlers; only then does it set the page session and ask
 * for the first address. Text from the page comes in through the script-message signal and goes to
 * the caller's callback. Scripts go out through run_script, or through evaluate_script when the
 * answer matters, as it does for run_editing_command.
 */
#include "shell/page/browser.h"

#include <cstdlib>

#include "platform/files.h"
#include "shell/page/browser_menu.h"
#include "shell/page/downloads.h"
#include "shell/page/navigation_handlers.h"
#include "shell/page/page_session.h"

namespace vorel::shell {
namespace {

using MessageCallback = std::function<void(std::string_view, std::string_view)>;

// Pairs the callback with the view, because the signal's sender is the content manager, which has
// no address to ask for. The view is a plain pointer and holds no reference.
struct MessageHook {
  WebKitWebView* view;
  MessageCallback deliver;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* hook = static_cast<MessageHook*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page posts text (JSON); anything else is not a message.
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The signal does not say who posted: the main page's address at this moment is the
  // sender, and the navigation policy keeps every frame on the engine's addresses.
  const char* address = webkit_web_view_get_uri(hook->view);
  // Both strings are only lent: the address belongs to the view and `text` is freed right after,
  // so `deliver` must copy whatever it keeps beyond the call.
  hook->deliver(address ? address : "", text ? text : "");
  g_free(text);
}

// The caller owns the returned reference. Data and cache share one directory with the cookie file,
// so what pages store there outlasts the process.
WebKitWebContext* new_context(const std::filesystem::path& webview_dir) {
  const std::string dir = webview_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
  // Cookies stay in memory unless given a file.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (webview_dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  return context;
}

WebKitUserContentManager* new_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Top frame only, so a frame is given no window.ipc. The two nulls are the allow and block
  // lists: no address is left out.
  WebKitUserScript* ipc = webkit_user_script_new(kIpcInitScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                 nullptr);
  webkit_user_content_manager_add_script(content, ipc);
  webkit_user_script_unref(ipc);
  return content;
}

WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, developer_tools_wanted());
  return settings;
}

}  // namespace

// Both failures return before the view exists, so they release only what was made up to that
// point. `setup` is taken by value because its callbacks are moved into the hooks.
std::expected<WebKitWebView*, std::string> create_browser(BrowserSetup setup) {
  const auto webview_dir = setup.data_dir / "webview";
  if (auto made = platform::create_dirs(webview_dir); !made)
    return std::unexpected("Cannot create " + webview_dir.string() + ": " + made.error());

  WebKitWebContext* context = new_context(webview_dir);
  WebKitUserContentManager* content = new_content_manager();
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageChannel)) {
    g_object_unref(content);
    g_object_unref(context);
    return std::unexpected("the page-message channel cannot be registered");
  }
  WebKitSettings* settings = new_settings();
  // Autoplay is a policy apart from the user-gesture setting in new_settings; without this one,
  // WebKit lets only silent media start by itself.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "website-policies", policies, nullptr));
  // The view took its own references when it was constructed. That keeps `content` alive for the
  // message signal connected further down.
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);

  // Downloads are announced by the context, not the view, so this handler also serves popups,
  // which share the context as related views.
  install_download_handler(context, setup.data_dir);
  g_object_unref(context);  // the view holds it

  auto hooks = std::make_shared<NavigationHooks>();
  hooks->port = setup.port;
  // The navigation handlers call open_outside without testing it, so it needs a fallback here.
  // show_popup may stay empty, because on_create checks for that.
  hooks->open_outside = setup.open_outside ? setup.open_outside : open_with_default_handler;
  hooks->show_popup = std::move(setup.show_popup);
  install_navigation_handlers(view, hooks);
  install_browser_menu_filter(view, developer_tools_wanted());

  // The part after "::" must stay equal to kMessageChannel, or messages reach no handler. The
  // closure owns the MessageHook and deletes it when the connection ends.
  g_signal_connect_data(content, "script-message-received::vorel", G_CALLBACK(on_script_message),
                        new MessageHook{view, std::move(setup.on_page_message)},
                        [](gpointer data, GClosure*) { delete static_cast<MessageHook*>(data); },
                        GConnectFlags{});
  set_page_session(view, setup.engine_token);
  navigate(view, setup.first_url);  // waits for the session; a link handed over meanwhile wins
  return view;
}

// Only the exact text "1" counts: "true", "01" and an unset variable all give false.
bool developer_tools_wanted() {
  const char* wanted = std::getenv("VOREL_DEVTOOLS");
  return wanted && std::string_view(wanted) == "1";
}

void check_spelling_in(WebKitWebView* view, const char* language) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // WebKit expects a null-terminated list. It replaces the earlier one, so a later call switches
  // the language instead of adding another.
  const gchar* languages[] = {language, nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

// When hold_until_session returns true the address has been taken over for later and must not be
// loaded here as well.
void navigate(WebKitWebView* view, const std::string& address) {
  if (hold_until_session(view, address)) return;
  webkit_web_view_load_uri(view, address.c_str());
}

void run_script(WebKitWebView* view, const std::string& script) {
  // The first null selects the page's own script world, so the script sees the page's globals.
  // With no callback, nobody is told the outcome.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The script finishes after this function has returned, so `done` is moved to the heap and travels
// to the callback as its user data.
void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::function<void(ScriptResult)> done) {
  auto callback = [](GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership is taken back before anything else, so the function is freed on the error path and
    // on the value path alike.
    std::unique_ptr<std::function<void(ScriptResult)>> done_ptr(
        static_cast<std::function<void(ScriptResult)>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      std::string message = error ? error->message : "the script failed";
      g_clear_error(&error);
      (*done_ptr)(std::unexpected(message));
      return;
    }
    // The text is JSON, so a string keeps its quotes, while a boolean arrives as the bare word
    // true or false.
    gchar* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "";  // undefined has no JSON
    g_free(json);
    g_object_unref(value);
    (*done_ptr)(text);
  };
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, callback,
                                      new std::function<void(ScriptResult)>(std::move(done)));
}

void run_editing_command(WebKitWebView* view, const char* command) {
  std::string detail = command;
  detail[0] = static_cast<char>(g_ascii_tolower(detail[0]));
  // The name goes between single quotes unescaped, so `command` must contain no quote or
  // backslash.
  const std::string script = "document.dispatchEvent(new CustomEvent('vorel-edit-command', "
                             "{detail: '" + detail + "', cancelable: true}))";
  evaluate_script(view, script, [view, command](ScriptResult taken) {
    // dispatchEvent returns false when a listener cancelled the event, which arrives here as the
    // text "false": the page took the command. With "true", or when the script failed, the
    // browser's own command runs.
    if (!taken || *taken != "false") webkit_web_view_execute_editing_command(view, command);
  });
}

}  // namespace vorel::shell
