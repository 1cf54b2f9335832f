#include "shell/window/toolkit.h"

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/env.h"

namespace vorel::shell {
namespace {

std::thread::id toolkit_thread;
std::atomic<bool> ready{false};
std::once_flag init_once;
std::expected<void, std::string> init_outcome;

std::string display_error() {
  auto display = platform::env_var("DISPLAY");
  auto wayland = platform::env_var("WAYLAND_DISPLAY");
  if ((!display || display->empty()) && (!wayland || wayland->empty()))
    return "cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return "cannot open the display " + (display && !display->empty() ? *display : *wayland);
}

}  // namespace

void adopt_toolkit_thread() { toolkit_thread = std::this_thread::get_id(); }

bool on_toolkit_thread() { return std::this_thread::get_id() == toolkit_thread; }

std::expected<void, std::string> init_toolkit() {
  std::call_once(init_once, [] {
    if (gtk_init_check(nullptr, nullptr)) {
      ready.store(true);
      init_outcome = {};
    } else {
      init_outcome = std::unexpected(display_error());
    }
  });
  return init_outcome;
}

bool toolkit_ready() { return ready.load(); }

// g_main_context_invoke would run the task at once on a thread that can acquire the main
// context, which a worker can while the loop is between runs: GTK calls would then happen
// off the main thread. An idle source always runs in the loop.
void run_on_toolkit_thread(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace vorel::shell
