/*
 * Turns a menu item id into a command by exact comparison; ids with the AI app prefix are looked
 * up in the catalogue.
 */
#include "shell/window/menu_commands.h"

#include "mcp_install/catalogue.h"

namespace vorel::shell {

MenuCommand menu_command_for(std::string_view id) {
  using Kind = MenuCommand::Kind;
  if (id == "quit") return {Kind::Quit, "", {}};
  if (id == "about") return {Kind::About, "", {}};
  if (id == "welcome") return {Kind::OpenPage, "/org/local/welcome", {}};
  if (id == "settings") return {Kind::ShowAndOpenPage, "/org/local/settings", {}};
  if (id == "join-live") return {Kind::OpenPage, "/org/local/library?join=1", {}};
  constexpr std::string_view connect = "connect:";
  if (id.starts_with(connect)) {
    // For "connect:x" the lookup gets "x"; when the catalogue has no such app, control falls
    // through to the default command, Kind::None.
    if (const auto* app = mcp_install::find_app(id.substr(connect.size())))
      return {Kind::ConnectAiApp, "", std::string(app->id)};
  }
  return {};
}

}  // namespace vorel::shell
