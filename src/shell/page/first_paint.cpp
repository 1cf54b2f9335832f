/*
 * Decides once whether the first page was painted or is stuck. watch_first_paint connects four
 * signals that share one Watch: load and map start the timer, draw ends the watch quietly, and the
 * end of a web process is counted. The timeout and the crash limit both lead to give_up, which
 * calls `stuck`. Once `done` is set, the signal handlers change nothing more.
 */
#include "shell/page/first_paint.h"

#include <memory>

#include "shell/page/view_owned.h"

namespace vorel::shell {
namespace {

struct Watch {
  std::function<void(const std::string&)> stuck;
  bool withhold_paint = false;
  bool loaded = false;
  bool done = false;  // painted, or declared stuck
  int crashes = 0;
  guint timer = 0;

  // A running timer holds a raw pointer to this Watch, so it must not outlive it.
  ~Watch() {
    if (timer) g_source_remove(timer);
  }
};

// `done` is set and the timer cleared before `stuck` runs, so nothing the callback sets off can
// report a second time.
void give_up(Watch& watch, const std::string& reason) {
  if (watch.done) return;
  watch.done = true;
  if (watch.timer) g_source_remove(watch.timer);
  watch.timer = 0;
  watch.stuck(reason);
}

gboolean on_timeout(gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  // Returning G_SOURCE_REMOVE already ends this source, so its id is cleared first to keep give_up
  // from removing it too.
  watch.timer = 0;
  give_up(watch, "the first page was not painted within " + std::to_string(kFirstPaintSeconds) +
                     " s of loading");
  return G_SOURCE_REMOVE;
}

// The time runs from when the page has loaded and the browser is on the screen: a window
// that is not shown (minimised at start, say) draws nothing, and is not stuck for that.
void start_timer_when_due(GtkWidget* view, Watch& watch) {
  // Load and map may come in either order; whichever is last finds both conditions true. The
  // `timer` test keeps a second map from starting another timer.
  if (watch.loaded && !watch.done && !watch.timer && gtk_widget_get_mapped(view))
    watch.timer = g_timeout_add_seconds(kFirstPaintSeconds, on_timeout, &watch);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (event != WEBKIT_LOAD_FINISHED || watch.loaded || watch.done) return;
  watch.loaded = true;
  start_timer_when_due(GTK_WIDGET(view), watch);
}

void on_map(GtkWidget* view, gpointer data) { start_timer_when_due(view, *static_cast<Watch*>(data)); }

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (watch.loaded && !watch.done && !watch.withhold_paint) {
    watch.done = true;
    if (watch.timer) g_source_remove(watch.timer);
    watch.timer = 0;
  }
  // FALSE lets the draw signal go on to other handlers.
  return FALSE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  // A process ended through WebKit's API is no crash. With kStartCrashes at 2, the first crash is
  // only counted and the second gives up.
  if (watch.done || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (++watch.crashes >= kStartCrashes) give_up(watch, "the page's web process crashed twice while starting");
}

}  // namespace

void watch_first_paint(WebKitWebView* view, std::function<void(const std::string&)> stuck, bool withhold_paint) {
  auto* watch = keep_with(view, "vorel-first-paint", std::make_unique<Watch>());
  watch->stuck = std::move(stuck);
  watch->withhold_paint = withhold_paint;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  // Connected after the default handler, so on_draw runs once the view has drawn itself.
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), watch);
  g_signal_connect_after(view, "map", G_CALLBACK(on_map), watch);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
}

}  // namespace vorel::shell
