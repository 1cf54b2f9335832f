/*
 * Writes a timestamp once, at a view's first finished load, and connects nothing unless the
 * environment names a file. The installer allocates a marker holding the path and the handler's
 * own id; the handler needs both, the id to disconnect itself.
 */
#include "shell/page/load_marker.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/files.h"

namespace vorel::shell {
namespace {

struct Marker {
  std::filesystem::path file;
  gulong handler = 0;
};

std::string now_text() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  char text[64];
  // The fraction is padded to six digits: 5000042 microseconds gives 5.000042, where a plain
  // number would give 5.42.
  std::snprintf(text, sizeof text, "%lld.%06lld\n", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000));
  return text;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  if (load_event != WEBKIT_LOAD_FINISHED) return;
  auto* marker = static_cast<Marker*>(data);
  auto temp = marker->file;
  temp += ".tmp";
  if (auto written = platform::replace_file(marker->file, temp, now_text()); !written)
    std::fprintf(stderr, "vorel: cannot write %s: %s\n", marker->file.c_str(), written.error().c_str());
  // Must stay the last use of the marker. It also runs after a failed write, so later loads are
  // not tried.
  g_signal_handler_disconnect(view, marker->handler);  // frees the marker
}

}  // namespace

void install_load_marker(WebKitWebView* view) {
  auto file = platform::env_var("VOREL_BENCH_LOADED");
  if (!file || file->empty()) return;
  auto* marker = new Marker{*file, 0};
  marker->handler = g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), marker,
                                          [](gpointer data, GClosure*) { delete static_cast<Marker*>(data); },
                                          GConnectFlags{});
}

}  // namespace vorel::shell
