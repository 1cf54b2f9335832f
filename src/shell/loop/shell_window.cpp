#include "shell/loop/shell_window.h"

#include <string>
#include <utility>

#include "config/texts.h"
#include "platform/utf8.h"
#include "shell/loop/crash_notice.h"
#include "shell/loop/event_handlers.h"
#include "shell/page/page.h"
#include "shell/window/window_and_menus.h"

namespace vorel::shell {
namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  quit_application(*static_cast<ShellState*>(data));
  return TRUE;  // the quit path ends the process; GTK need not destroy anything
}

// A page's folder request opens the window's dialog; its answer goes back to the page under
// the request's id.
void ask_for_folder(const PickIn& request, const EventSender& sender, GtkWindow* parent) {
  // The callback copies the sender and the id, so it does not depend on the request still existing
  // when the user answers.
  choose_folder({request.prompt, request.start},
                [sender, id = request.id](const std::optional<std::string>& path) {
                  post_folder_answer(sender, id, path);
                },
                parent);
}

// A dead web process gets a new one with the same page; a hung one a bar offering that.
void keep_page_alive(ShellState& state) {
  WebKitWebView* browser = state.browser;
  GtkWidget* bar = create_page_bar(state.window, [browser] { reload_hung_page(browser); });
  install_web_process_guard(
      browser, {[port = state.port] { return "http://127.0.0.1:" + std::to_string(port->load()) + "/"; },
                [bar](bool shown) { show_page_bar(bar, shown); },
                [] { config::show_message(config::shell_text(config::TextId::PageCrashedTooOften), true); }});
}

}  // namespace

std::expected<void, std::string> create_shell_window(ShellState& state) {
  auto window = create_main_window();
  if (!window) return std::unexpected(window.error());
  state.window = *window;
  // GTK keeps the bare address of the state, so the state must neither move nor end while the
  // window can still emit signals.
  g_signal_connect(state.window.window, "delete-event", G_CALLBACK(on_delete), &state);
  return {};
}

std::expected<void, std::string> create_editor_view(ShellState& state, EditorViewSetup setup) {
  GtkWindow* parent = GTK_WINDOW(state.window.window);
  // The folder opens the way outside addresses do: with the system's handler for it.
  std::function<void(const std::string&)> open = setup.open_outside;
  // Crash reports written since the last announcement are told to the page at its first
  // hello (a reloaded page says hello again: it has heard of them already).
  auto announced = std::make_shared<bool>(false);
  PageMessageHandler::MoreCalls more{
      [crashes = crashes_folder(state.data_dir), open] { show_folder(crashes, open); },
      [crashes = crashes_folder(state.data_dir), sender = state.sender, announced] {
        if (std::exchange(*announced, true)) return;
        if (auto notice = take_new_crash_reports(crashes))
          post_crash_report(sender, notice->program, platform::path_to_utf8(notice->file), notice->count);
      }};
  auto handler = std::make_shared<PageMessageHandler>(
      state.sender, state.port,
      [parent](const PickIn& request, const EventSender& sender) { ask_for_folder(request, sender, parent); },
      std::move(setup.update_inbox),
      [data_dir = state.data_dir, open = std::move(open)] { show_download_folder(data_dir, open); }, std::move(more));
  BrowserSetup browser_setup{
      state.data_dir, std::move(setup.first_url), state.engine ? state.engine->token() : std::string(), state.port,
      [handler](std::string_view address, std::string_view text) { handler->handle_page_message(address, text); },
      std::move(setup.open_outside), show_popup_window};
  auto browser = create_browser(std::move(browser_setup));
  if (!browser) return std::unexpected(browser.error());
  state.browser = *browser;
  install_load_marker(state.browser);
  place_browser(state.window, GTK_WIDGET(state.browser));
  keep_page_alive(state);
  check_spelling_in(state.browser, spelling_language());
  return {};
}

void attach_menu_bar(ShellState& state) {
  // The pointer is captured by value, so the browser must already be in the state when this runs.
  WebKitWebView* browser = state.browser;
  state.menus = build_menu_bar(GTK_WIDGET(browser),
                               [browser](const char* command) { run_editing_command(browser, command); });
  place_menu_bar(state.window, state.menus.bar, state.menus.accelerators);
}

void install_menu_forwarding(ShellState& state) { install_menu_forwarder(state.menus, state.sender); }

}  // namespace vorel::shell
