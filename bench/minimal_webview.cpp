// The baseline of the start-up benchmark: the least a WebKitGTK window program does to show
// a page. A window of the shell's size with a web view in it loads the address given as the
// first argument; when the first load finishes it writes the time (seconds since the Unix
// epoch, as the shell does for VOREL_BENCH_LOADED) to the file given as the second. A third
// argument, "name=value", is a cookie put into the store before the load, as the shell puts
// its page session there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "page_cookie.h"

namespace {

const char* marker_file = nullptr;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool written = false;
  if (event != WEBKIT_LOAD_FINISHED || written) return;
  written = true;
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  if (FILE* out = std::fopen(marker_file, "w")) {
    std::fprintf(out, "%lld.%06lld\n", static_cast<long long>(micros / 1000000),
                 static_cast<long long>(micros % 1000000));
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: minimal_webview <address> <marker file> [<cookie name>=<value>]\n");
    return 2;
  }
  marker_file = argv[2];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "minimal_webview: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string cookie = argc == 4 ? argv[3] : "";
  if (const auto equals = cookie.find('='); equals != std::string::npos)
    vorel::bench::load_with_cookie(WEBKIT_WEB_VIEW(view), cookie.substr(0, equals), cookie.substr(equals + 1), argv[1]);
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
