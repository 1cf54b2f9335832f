#include "shell/loop/start_up.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/data_dir.h"
#include "config/language.h"
#include "config/texts.h"
#include "engine/resources.h"
#include "engine/watchdog.h"
#include "instance/hand_over.h"
#include "instance/instance_lock.h"
#include "ota/driver/updates.h"
#include "ota/mod/log.h"
#include "ota/swap/trial.h"
#include "config/version.h"
#include "platform/command_line.h"
#include "platform/crash_report.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "render_shell/browse_test_hooks.h"
#include "render_shell/service.h"
#include "shell/links/links.h"
#include "shell/loop/crash_notice.h"
#include "shell/loop/event_handlers.h"
#include "shell/loop/render_link.h"
#include "shell/loop/safe_graphics.h"
#include "shell/loop/shell_window.h"
#include "shell/loop/update_link.h"
#include "shell/page/page.h"
#include "shell/window/window_and_menus.h"

namespace vorel::shell {
namespace {

using config::TextId;
using config::shell_text;

constexpr std::chrono::seconds kAfterUpdateLockWait{20};

void print_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Standard error and the message box (show_message writes both).
int fail(const std::string& text) {
  config::show_message(text, true);
  return 1;
}

struct StartRequest {
  bool after_update = false;
  std::optional<std::string> link;  // the first valid join or settings link
};

StartRequest read_start_request() {
  StartRequest request;
  const auto args = platform::process_arguments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--after-update") request.after_update = true;
    if (i > 0 && !request.link && is_valid_link(args[i])) request.link = args[i];
  }
  return request;
}

std::optional<platform::FileLock> take_lock(const std::filesystem::path& data, bool after_update) {
  // After an update the old process may still be on its way out.
  if (after_update) return instance::take_instance_lock_retrying(data, kAfterUpdateLockWait);
  return instance::take_instance_lock(data);
}

void start_hand_over(const std::filesystem::path& data, const EventSender& sender) {
  auto started = instance::start_hand_over_server(
      {data, [](std::string_view link) { return is_valid_link(link); },
       [sender](const instance::HandOverRequest& request) {
         sender.post(event::Show{});
         if (request.link) sender.post(event::OpenLink{*request.link});
       }});
  if (!started) print_line("instance: cannot serve the hand-over socket: " + started.error());
}

// The check runs xdg-mime, a shell script that takes a few hundred milliseconds on a busy
// machine; nothing of the window waits for it, so it runs beside the rest of the start.
void register_protocol_in_background() { std::thread(register_url_protocol).detach(); }

std::string first_url(const std::optional<std::string>& link, uint16_t port) {
  if (link)
    if (auto address = page_url(port, *link)) return *address;
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void start_engine_watchdog(const ShellState& state) {
  engine::start_watchdog({state.data_dir, state.resources_dir, state.engine->port()},
                         [sender = state.sender](engine::Engine engine) {
                           return sender.post(event::EngineReplaced{std::move(engine)});
                         });
}

// From the event loop on: the steps after the window exists, then the loop itself.
// A window left blank with the default renderer settings: this start remembers the safe ones
// and gives way to a new start that uses them (it waits for this one's instance lock, as a
// start after an update does).
void start_again_with_safe_graphics(ShellState& state, const std::string& reason) {
  print_line("vorel: " + reason + "; starting again with the safe renderer settings");
  if (auto remembered = remember_safe_graphics(state.data_dir, reason); !remembered)
    print_line("vorel: the safe renderer settings cannot be remembered: " + remembered.error());
  auto exe = platform::current_exe();
  if (!exe) return print_line("vorel: cannot start again: this program's own path is unknown");
  platform::SpawnOptions options;
  options.program = *exe;
  options.args = {kSafeGraphicsFlag, "--after-update"};
  options.streams = platform::ChildStreams::Inherit;
  if (auto child = platform::Child::spawn(options); !child) return print_line("vorel: cannot start again: " + child.error());
  quit_application(state);
}

[[noreturn]] void run_loop(ShellState& state, EventLoop& loop) {
  loop.set_handler([&state](ShellEvent event) { handle_shell_event(state, std::move(event)); });
  gtk_widget_show_all(state.window.window);
  bring_to_front(state.window.window);
  const int status = loop.run();
  // Worker threads are never joined: the process ends here, with nothing of ours left to
  // flush but the standard streams.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int run_desktop() {
  install_message_dialog();

  const auto data = config::data_dir();                                    // 1
  config::load_language(data);                                             // 2
  if (auto made = platform::create_dirs(data); !made)                      // 3
    return fail(shell_text(TextId::DataFolderError, {{"path", data.string()}, {"error", made.error()}}));
  ota::mod::record_data_folder(data);                                      // 4, 7
  if (auto recording = platform::record_crashes(crashes_folder(data), "vorel", config::kShellVersion); !recording)
    print_line("crash reports are off: " + recording.error());
  const StartRequest request = read_start_request();                       // 5

  auto lock = take_lock(data, request.after_update);                       // 6
  if (!lock) {
    // A copy that is still starting may not have written instance.ipc yet (a link clicked
    // twice, or while the app starts): waited for, and if that copy dies meanwhile, this
    // start takes its place.
    auto later = instance::hand_over_or_take_lock(data, request.link);
    if (!later.lock) {
      if (!later.handed_over) print_line("Vorel is already running (" + later.handed_over.error() + ")");
      return 0;
    }
    lock = std::move(later.lock);
  }
  const auto exe = platform::current_exe();
  if (exe) ota::swap::check_trial_boot(data, *exe);                        // 8

  const GraphicsChoice graphics = choose_graphics(data, platform::process_arguments());
  apply_graphics(graphics);
  if (auto ready = init_toolkit(); !ready)                                 // 9
    return fail(shell_text(TextId::WindowError, {{"error", ready.error()}}));
  EventLoop loop;
  ShellState state;
  state.loop = &loop;
  state.sender = loop.sender();
  state.data_dir = data;

  render_shell::start_render_service(render_handlers(state.sender, data));  // 10
  start_hand_over(data, state.sender);                                     // 11

  state.resources_dir = engine::resources_dir();                           // 12
  auto engine = engine::ensure_engine(data, state.resources_dir);
  if (!engine) return fail(engine.error());
  state.engine.emplace(std::move(*engine));
  const uint16_t port = state.engine->port();

  register_protocol_in_background();                                       // 13
  const std::string url = first_url(request.link, port);                  // 14
  state.port = std::make_shared<EnginePortCell>(port);                     // 15
  auto update_inbox = ota::driver::start_updates(                          // 16
      {data, state.resources_dir, exe.value_or("vorel"), std::make_shared<UpdateLink>(state.sender)});
  if (ota::swap::trial_in_progress()) ota::swap::start_trial_watcher(data, port);  // 17

  if (auto window = create_shell_window(state); !window)                   // 18
    return fail(shell_text(TextId::WindowError, {{"error", window.error()}}));
  if (auto view = create_editor_view(state, {url, std::move(update_inbox), {}}); !view) {  // 19
    gtk_widget_destroy(state.window.window);
    return fail(shell_text(TextId::EditorViewError, {{"error", view.error()}}));
  }
  if (!graphics.safe)
    watch_first_paint(state.browser, [&state](const std::string& reason) { start_again_with_safe_graphics(state, reason); },
                      render_shell::first_paint_withheld());
  attach_menu_bar(state);                                                  // 20
  start_engine_watchdog(state);                                            // 21
  install_menu_forwarding(state);                                          // 22
  state.pages = std::make_unique<render_shell::HiddenPages>(data / "browse");  // 23
  run_loop(state, loop);                                                   // 24
}

}  // namespace vorel::shell
