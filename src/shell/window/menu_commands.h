// What each menu item id does, decided without the toolkit: the event loop turns a Menu
// event into one of these and carries it out.
#pragma once

#include <string>
#include <string_view>

namespace vorel::shell {

struct MenuCommand {
  enum class Kind {
    None,        // not a known id: nothing happens
    Quit,        // the quit path
    About,       // the About box, on its own thread
    OpenPage,    // navigate the main page to `page`
    ShowAndOpenPage,  // bring the window to the front, then as OpenPage
    ConnectAiApp,     // connect the AI app `app`, on its own thread
  };
  Kind kind = Kind::None;
  std::string page;  // an engine path such as "/org/local/welcome"
  std::string app;   // an AI app's id from the catalogue
  bool operator==(const MenuCommand&) const = default;
};

// The exact id as the menu reports it; "connect:" followed by anything but one of the AI
// apps' ids is None.
MenuCommand menu_command_for(std::string_view id);

}  // namespace vorel::shell
