#include "shell/loop/event_handlers.h"

#include <string>

#include "config/language.h"
#include "mcp_install/install.h"
#include "shell/links/links.h"
#include "shell/page/page.h"
#include "shell/window/window_and_menus.h"

namespace vorel::shell {
namespace {

std::string root_page(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

void open_link(ShellState& state, const std::string& link) {
  auto address = page_url(state.port->load(), link);
  if (!address) return;
  bring_to_front(state.window.window);
  navigate(state.browser, *address);
}

void stop_engine(ShellState& state, event::StopEngine request) {
  if (state.engine && state.engine->process()) {
    state.engine.reset();  // stops the process
    request.reply.send(true);
    return;
  }
  request.reply.send(false);
}

// The page session follows the engine: a new engine may hold a new token (settings.json
// lost or rewritten), and the page must never ask it for anything without the session.
void engine_swapped(ShellState& state, event::EngineSwapped swapped) {
  const uint16_t port = swapped.engine.port();
  const uint16_t old_port = state.port->exchange(port);
  state.engine.reset();  // stops the old engine if this shell owned it
  state.engine.emplace(std::move(swapped.engine));
  WebKitWebView* browser = state.browser;
  if (port != old_port) {
    set_page_session(browser, state.engine->token());
    navigate(browser, root_page(port));  // once the session is in place
  } else {
    set_page_session(browser, state.engine->token(), [browser, reload = swapped.reload] {
      if (reload) run_script(browser, "location.reload()");
    });
  }
}

void engine_replaced(ShellState& state, event::EngineReplaced replaced) {
  const uint16_t port = replaced.engine.port();
  state.port->store(port);
  state.engine.reset();
  state.engine.emplace(std::move(replaced.engine));
  set_page_session(state.browser, state.engine->token());
  // Re-opened at the root even on the same port: the old page belonged to a dead engine.
  navigate(state.browser, root_page(port));  // once the session is in place
}

void language_changed(ShellState& state) {
  relabel_menus(state.menus.relabel);
  check_spelling_in(state.browser, spelling_language());
}

}  // namespace

const char* spelling_language() {
  return config::shell_language() == config::Language::Vietnamese ? "vi_VN" : "en_US";
}

void open_engine_page(ShellState& state, std::string_view path) {
  navigate(state.browser, "http://127.0.0.1:" + std::to_string(state.port->load()) + std::string(path));
}

void quit_application(ShellState& state) {
  // Out of sight at once; stopping an owned engine may take up to 3 seconds.
  if (state.window.window) gtk_widget_hide(state.window.window);
  state.engine.reset();
  state.loop->quit(0);
}

void menu_command(ShellState& state, std::string_view id) {
  const MenuCommand command = menu_command_for(id);
  using Kind = MenuCommand::Kind;
  switch (command.kind) {
    case Kind::Quit: quit_application(state); break;
    case Kind::About: show_about_box(state.data_dir); break;
    case Kind::OpenPage: open_engine_page(state, command.page); break;
    case Kind::ShowAndOpenPage:
      bring_to_front(state.window.window);
      open_engine_page(state, command.page);
      break;
    case Kind::ConnectAiApp: mcp_install::connect_ai_app(command.app); break;
    case Kind::None: break;
  }
}

void handle_shell_event(ShellState& state, ShellEvent event) {
  std::visit(
      [&state](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Show>) bring_to_front(state.window.window);
        else if constexpr (std::is_same_v<E, event::OpenLink>) open_link(state, e.link);
        else if constexpr (std::is_same_v<E, event::Menu>) menu_command(state, e.id);
        else if constexpr (std::is_same_v<E, event::LanguageChanged>) language_changed(state);
        else if constexpr (std::is_same_v<E, event::RunScript>) run_script(state.browser, e.script);
        else if constexpr (std::is_same_v<E, event::StopEngine>) stop_engine(state, std::move(e));
        else if constexpr (std::is_same_v<E, event::EngineSwapped>) engine_swapped(state, std::move(e));
        else if constexpr (std::is_same_v<E, event::ApplyStagedApp>) handle_apply_staged_app(state, std::move(e));
        else if constexpr (std::is_same_v<E, event::EngineReplaced>) engine_replaced(state, std::move(e));
        else handle_render_job(state, std::move(e));
      },
      std::move(event));
}

}  // namespace vorel::shell
