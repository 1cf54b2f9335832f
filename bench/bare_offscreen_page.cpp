// The baseline of the browse benchmark (bench/browse.sh): the least a WebKitGTK program does
// to read one value from a page that nobody sees. One browser context with a data manager
// of its own, routed through the given proxy and trusting the given certificate for the
// site; then, for each line read on standard input, an offscreen window of 1280 x 900 with a
// web view loads the address, waits for the load to finish, evaluates `document.title`,
// checks it against the expected title and destroys the window. Each run prints its wall
// time in milliseconds on a line of its own. The main loop keeps running between runs, as a
// shell's would, so that nothing of one run is left for the next one's clock.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 900;

struct Run {
  WebKitWebContext* context = nullptr;
  std::string address;
  std::string expected_title;
  GtkWidget* window = nullptr;
  int queued = 0;  // runs asked for while one was going
  std::chrono::steady_clock::time_point started;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bare_offscreen_page: %s\n", message.c_str());
  std::exit(1);
}

void start_run(Run& run);

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) fail(std::string("the script failed: ") + (error ? error->message : "no value"));
  gchar* text = jsc_value_to_string(value);
  const std::string title = text ? text : "";
  g_free(text);
  g_object_unref(value);
  if (title != run->expected_title) fail("the page's title is \"" + title + "\", not \"" + run->expected_title + "\"");
  gtk_widget_destroy(run->window);
  run->window = nullptr;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - run->started;
  std::printf("%.3f\n", took.count());
  std::fflush(stdout);
  if (run->queued > 0) {
    --run->queued;
    start_run(*run);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  constexpr const char* kScript = "document.title";
  webkit_web_view_evaluate_javascript(view, kScript, -1, nullptr, nullptr, nullptr, on_evaluated, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer) {
  fail(std::string("cannot load ") + address + ": " + (error ? error->message : "unknown error"));
}

void start_run(Run& run) {
  run.started = std::chrono::steady_clock::now();
  run.window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(run.window), kWidth, kHeight);
  GtkWidget* view = webkit_web_view_new_with_context(run.context);
  gtk_widget_set_size_request(view, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(run.window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_widget_show_all(run.window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), run.address.c_str());
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  // Lines that came together wait in the channel's buffer, where no watch sees them.
  do {
    gchar* line = nullptr;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
    if (status != G_IO_STATUS_NORMAL) {  // the driver is done with us
      gtk_main_quit();
      return FALSE;
    }
    if (run.window) ++run.queued;
    else start_run(run);
  } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
  return TRUE;
}

WebKitWebContext* new_context(const char* proxy, const char* certificate_file, const char* data_dir) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", data_dir, nullptr);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificate_file, &error);
  if (!certificate) fail(std::string("cannot read the certificate: ") + (error ? error->message : "unreadable"));
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "unsplash.com");
  g_object_unref(certificate);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: bare_offscreen_page <proxy address> <certificate file> <data folder> <page address> "
                 "<expected title>\n  then one line on standard input per run\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) fail("cannot open the display");
  Run run;
  run.context = new_context(argv[1], argv[2], argv[3]);
  run.address = argv[4];
  run.expected_title = argv[5];
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &run);
  gtk_main();
  g_io_channel_unref(input);
  if (run.window) gtk_widget_destroy(run.window);
  g_object_unref(run.context);
  return 0;
}
