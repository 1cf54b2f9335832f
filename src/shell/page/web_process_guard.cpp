/*
 * Signal handlers on the view share one Guard and move it through a restart. The end of the web
 * process records the reason and starts a load, a failed load falls back once to the root page,
 * and the finished load tells the page why and ends the restart. Beside this, a timer started when
 * the process stops answering shows the bar unless an answer or the process's end comes first.
 */
#include "shell/page/web_process_guard.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "shell/page/browser.h"
#include "shell/page/view_owned.h"

namespace vorel::shell {
namespace {

struct Guard {
  WebProcessHooks hooks;
  CrashCount crashes;
  std::string address;  // what the page showed when its process ended
  // While this is empty, the load handlers leave ordinary navigation alone.
  std::optional<WebKitWebProcessTerminationReason> restarting;  // set from the end to the reload's finish
  bool tried_root = false;
  bool skip_finish = false;  // the failed load's own finish, after the root page was asked for
  guint unresponsive_timer = 0;
  bool bar_shown = false;

  // The timer holds a plain pointer to this object, so it must not outlive it.
  ~Guard() {
    if (unresponsive_timer) g_source_remove(unresponsive_timer);
  }
};

// How the page and standard error name why its process ended.
const char* reason_word(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                              : "reload";
}

// Cancels a pending timer as well as a visible bar, and does nothing when there is neither.
void hide_bar(Guard& guard) {
  if (guard.unresponsive_timer) g_source_remove(guard.unresponsive_timer);
  guard.unresponsive_timer = 0;
  if (guard.bar_shown && guard.hooks.show_unresponsive) guard.hooks.show_unresponsive(false);
  guard.bar_shown = false;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  hide_bar(guard);
  // A reload through reload_hung_page ends the process by API call and is not counted; running out
  // of memory is.
  const bool crash = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  if (crash && guard.crashes.note(std::chrono::steady_clock::now())) {
    // No load follows, so the restart state is cleared and later loads are not reported as
    // restarts.
    guard.restarting.reset();
    if (guard.hooks.give_up) guard.hooks.give_up();
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  guard.address = uri && *uri ? uri : guard.hooks.root_address();
  // Set before navigate, because the load's handlers look at it.
  guard.restarting = reason;
  guard.tried_root = false;
  std::fprintf(stderr, "vorel: the page's web process ended (%s); loading %s again\n", reason_word(reason),
               guard.address.c_str());
  navigate(view, guard.address);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !guard.restarting) return;
  if (guard.skip_finish) {
    guard.skip_finish = false;
    return;
  }
  const std::string message = page_restarted_json(*guard.restarting);
  // Cleared so that the next ordinary load does not announce the restart again.
  guard.restarting.reset();
  run_script(view, "window.__vorelPageRestarted = " + message +
                       "; window.dispatchEvent(new CustomEvent('vorel-shell', {detail: window.__vorelPageRestarted}));");
}

// The address it showed will not load (a design deleted meanwhile, an engine on a new port):
// the root page once, then whatever the browser shows.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  // FALSE leaves the failure to WebKit's own handling. The tried_root check keeps a failing root
  // page from being requested over and over.
  if (!guard.restarting || guard.tried_root) return FALSE;
  // A load given up for another one (a link handed over meanwhile) is no missing page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  guard.tried_root = true;
  guard.skip_finish = true;
  navigate(view, guard.hooks.root_address());
  return TRUE;
}

gboolean on_unresponsive_too_long(gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here; otherwise hide_bar
  // would try to remove it a second time.
  guard.unresponsive_timer = 0;
  guard.bar_shown = true;
  if (guard.hooks.show_unresponsive) guard.hooks.show_unresponsive(true);
  return G_SOURCE_REMOVE;
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    hide_bar(guard);
  } else if (!guard.unresponsive_timer && !guard.bar_shown) {
    // Started once per hang; a process that answers again before the time is up shows no bar.
    guard.unresponsive_timer = g_timeout_add_seconds(kUnresponsiveSeconds, on_unresponsive_too_long, &guard);
  }
}

}  // namespace

// Keeps the crash times of the last 60 seconds. Crashes at 0, 20 and 50 seconds give true at the
// third; at 0, 20 and 60 the first has just dropped out, two remain and the result is false. Times
// must not go backwards, since just the front is checked for age.
bool CrashCount::note(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kCrashSpan) recent_.pop_front();
  recent_.push_back(now);
  // The list is not emptied on true, so another crash soon after gives true again.
  return recent_.size() >= static_cast<std::size_t>(kCrashesToGiveUp);
}

// Joined by hand because the reason words are fixed and need no escaping.
std::string page_restarted_json(WebKitWebProcessTerminationReason reason) {
  return std::string(R"({"t":"page-restarted","reason":")") + reason_word(reason) + "\"}";
}

// The view owns the Guard, and the handlers hold plain pointers to it. Call this once per view: a
// second call would replace the Guard under the same key and delete the one the first handlers
// use. root_address must be set; the other hooks may be empty.
void install_web_process_guard(WebKitWebView* view, WebProcessHooks hooks) {
  auto* guard = keep_with(view, "vorel-web-process-guard", std::make_unique<Guard>());
  guard->hooks = std::move(hooks);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), guard);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), guard);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), guard);
}

// Does not load anything itself: the termination signal leads to on_terminated, which does.
void reload_hung_page(WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }

}  // namespace vorel::shell
