// The event loop's state. Owned by the main thread and touched nowhere else: workers reach
// it only through ShellEvents.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "engine/engine.h"
#include "render_shell/hidden_pages.h"
#include "shell/loop/event_loop.h"
#include "shell/loop/event_queue.h"
#include "shell/loop/port_cell.h"
#include "shell/window/menus.h"
#include "shell/window/window.h"

namespace vorel::shell {

struct ShellState {
  std::filesystem::path data_dir;
  std::filesystem::path resources_dir;
  // None, adopted (no process) or owned (a process this shell started; dropping it stops it).
  std::optional<engine::Engine> engine;
  std::shared_ptr<EnginePortCell> port;
  EventLoop* loop = nullptr;
  EventSender sender;
  MainWindow window;
  WebKitWebView* browser = nullptr;
  MenuBar menus;
  // The render service's hidden pages; made just before the loop runs, so there before the
  // first render job is handled.
  std::unique_ptr<render_shell::HiddenPages> pages;
};

}  // namespace vorel::shell
