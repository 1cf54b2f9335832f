// From an AI app's update_element to the change painted in an open live view of the design,
// against the same tool call's bare round trip to the engine (its answer), in the same run.
//
//   live_update <port> <token> <design id> <rounds>
//
// The view is the engine's own editor page in a plain WebKitGTK window. The page notes the
// time at which the element's new colour was drawn (the first task after the frame that
// drew it); the program notes the time just before it sends the call. Both are wall-clock
// milliseconds of this machine. The design must hold a rect with the id "box".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/page_session.h"
#include "page_cookie.h"

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One HTTP/1.1 request on a connection of its own; the whole answer, or "" on failure.
std::string post(int port, const std::string& path, const std::string& token, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return "";
  }
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n"
                        "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                        "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// Runs the main context until the script's JSON value is `want` (or anything, when empty).
std::optional<std::string> evaluate_until(WebKitWebView* view, const std::string& script, const std::string& want,
                                          double limit_ms) {
  const double end = now_ms() + limit_ms;
  while (now_ms() < end) {
    std::optional<std::string> value;
    bool done = false;
    struct Result {
      std::optional<std::string>* value;
      bool* done;
    } result{&value, &done};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
            gchar* json = jsc_value_to_json(v, 0);
            if (json) *r->value = json;
            g_free(json);
            g_object_unref(v);
          }
          *r->done = true;
        },
        &result);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    if (value && (want.empty() ? *value != "null" : *value == want)) return value;
    g_usleep(2000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Notes when each new fill of the box was drawn: after the frame that shows it.
constexpr const char* kWatch = R"JS(
window.__painted = {};
new MutationObserver(() => {
  const shape = document.querySelector('[data-element-id="box"] rect');
  const fill = shape && shape.getAttribute('fill');
  if (!fill || fill in window.__painted) return;
  window.__painted[fill] = null;
  // The page draws in an animation frame: a task queued from there runs after that frame.
  setTimeout(() => { window.__painted[fill] = performance.timeOrigin + performance.now(); }, 0);
}).observe(document.getElementById('canvas-elements'), {subtree: true, attributes: true, childList: true});
true
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: live_update <port> <token> <design id> <rounds>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2], design = argv[3];
  const int rounds = std::atoi(argv[4]);
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/?design=" + design;
  vorel::bench::load_with_cookie(view, std::string(vorel::config::kPageSessionCookie),
                                 vorel::config::page_session_value(token), page);
  if (!evaluate_until(view, "String(window.vorelEditor && window.vorelEditor.live) === 'live' && "
                            "!!document.querySelector('[data-element-id=\"box\"] rect')", "true", 60000)) {
    std::fprintf(stderr, "live_update: the page never showed the design live\n");
    return 1;
  }
  evaluate_until(view, kWatch, "true", 5000);

  std::vector<double> painted, answered;
  for (int round = 0; round <= rounds; ++round) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", (round * 37) & 0xff, 0x40, (round * 91) & 0xff);
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"update_element",)"
                             R"("arguments":{"design_id":")" + design + R"(","element_id":"box","set":{"fill":")" +
                             colour + R"("}}}})";
    const double sent = now_ms();
    const std::string answer = post(port, "/mcp", token, call);
    const double back = now_ms();
    if (answer.find("\"isError\":false") == std::string::npos) {
      std::fprintf(stderr, "live_update: the tool call failed: %s\n", answer.c_str());
      return 1;
    }
    auto drawn = evaluate_until(view, std::string("window.__painted['") + colour + "']", "", 10000);
    if (!drawn) {
      std::fprintf(stderr, "live_update: %s was never drawn\n", colour);
      return 1;
    }
    if (round == 0) continue;  // the first change warms the page's paths up
    painted.push_back(std::stod(*drawn) - sent);
    answered.push_back(back - sent);
  }
  const double paint = median(painted), trip = median(answered);
  std::printf("live update: %d rounds, update_element to painted in the live view %.1f ms (median), "
              "the tool call's own round trip %.1f ms: %.1fx; target under 100 ms\n",
              rounds, paint, trip, paint / trip);
  return 0;
}
