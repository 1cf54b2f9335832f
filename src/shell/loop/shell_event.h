// ShellEvent: everything another thread may ask of the event loop. The event loop on the
// main thread owns the window, the browser, the menus and the current Engine; workers never
// touch them, they post one of these through the EventSender (event_queue.h). Requests that
// need an answer carry a ReplySender that the loop always answers or drops.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "engine/engine.h"
#include "ota/swap/install.h"
#include "shell/loop/reply.h"

namespace vorel::shell {

using StagedApp = ota::swap::StagedApp;

// Work on hidden pages, asked for by the render service.
namespace render_job {
struct Open {
  uint64_t page_id = 0;
  std::string address;
  ReplySender<std::expected<void, std::string>> reply;
};
struct Evaluate {
  uint64_t page_id = 0;
  std::string script;
  ReplySender<std::expected<std::string, std::string>> reply;  // the result as JSON text
};
struct Close {
  uint64_t page_id = 0;
};
}  // namespace render_job
using RenderJobKind = std::variant<render_job::Open, render_job::Evaluate, render_job::Close>;

namespace event {
struct Show {};                       // bring the window to the front
struct OpenLink {                     // open the page of a deep link
  std::string link;
};
struct Menu {                         // a menu item was activated
  std::string id;
};
struct LanguageChanged {};            // relabel the menus
struct RunScript {                    // evaluate in the main page; errors are ignored
  std::string script;
};
struct StopEngine {                   // stop an owned engine; true when one was stopped
  ReplySender<bool> reply;
};
struct EngineSwapped {                // take the new engine after an engine or web swap
  engine::Engine engine;
  bool reload = false;
};
struct ApplyStagedApp {               // swap in a staged shell version and exit
  StagedApp app;
  ReplySender<std::expected<void, std::string>> reply;
};
struct EngineReplaced {               // the watchdog's new engine
  engine::Engine engine;
};
struct RenderJob {
  RenderJobKind job;
};
}  // namespace event

using ShellEvent = std::variant<event::Show, event::OpenLink, event::Menu, event::LanguageChanged,
                                event::RunScript, event::StopEngine, event::EngineSwapped,
                                event::ApplyStagedApp, event::EngineReplaced, event::RenderJob>;

}  // namespace vorel::shell
