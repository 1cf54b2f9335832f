// The menu bar: "Vorel" (About, Connect an AI app, Quit), File (Join live session), Edit
// (the standard editing items, Settings) and Help (Check this computer). Labels are shell
// texts in the current language and are relabelled in place when the language changes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "config/texts.h"
#include "shell/loop/event_queue.h"

namespace vorel::shell {

enum class MenuEntryKind { Item, Submenu, StandardItem };

// An entry whose label is a shell text, recorded in the order of creation.
struct RelabelEntry {
  config::TextId text;
  MenuEntryKind kind;
  GtkWidget* widget;  // a GtkMenuItem
};

struct MenuBar {
  GtkWidget* bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // Ctrl+Q, Ctrl+comma; attach to the window
  std::vector<RelabelEntry> relabel;
  std::vector<std::pair<GtkWidget*, std::string>> items;  // items with an id, and their ids
};

// Runs an editing command in the browser, by WebKit's name ("Undo", "SelectAll"; literals,
// so the pointer stays good).
using EditingCommand = std::function<void(const char* command)>;

// The standard editing items hand their command to `edit` and show the usual shortcuts,
// which the browser itself handles. `browser` is redrawn whenever a menu closes over it.
MenuBar build_menu_bar(GtkWidget* browser, EditingCommand edit);

// Every entry's label from the shell texts of the current language.
void relabel_menus(const std::vector<RelabelEntry>& entries);

// Every activation of an item with an id posts Menu with that id.
void install_menu_forwarder(const MenuBar& menus, const EventSender& sender);

// The label an entry shows now (for tests and relabelling).
std::string menu_label(GtkWidget* item);

}  // namespace vorel::shell
