/*
 * Builds the menu bar in one pass through a Builder, which fills the MenuBar as it creates
 * widgets: one list holds the entries whose label follows the language, another the entries with
 * an id. relabel_menus later walks the first list, and install_menu_forwarder connects the second
 * to the event loop, so both need a finished MenuBar. The editing items have no id and post no
 * event; activating one calls the editing command directly.
 */
#include "shell/window/menus.h"

#include <webkit2/webkit2.h>  // the editing commands' names

#include "mcp_install/catalogue.h"

namespace vorel::shell {
namespace {

using config::TextId;

struct Builder {
  MenuBar menus;
  GtkWidget* browser = nullptr;
  EditingCommand edit;

  // The entry stores a plain pointer without a reference, so relabel_menus may run only while
  // these menu items are alive.
  GtkWidget* labelled(TextId text, MenuEntryKind kind) {
    GtkWidget* item = gtk_menu_item_new_with_label(config::shell_text(text).c_str());
    menus.relabel.push_back({text, kind, item});
    return item;
  }

  // A top-level menu or a submenu: its item in `parent`, and the menu under it.
  GtkWidget* submenu(GtkWidget* parent, GtkWidget* item) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), menus.accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    // The browser does not always repaint what a closed menu uncovers (seen under X without
    // a compositor: the window's grey stayed there until the page changed), so it is asked to.
    g_signal_connect_swapped(menu, "hide", G_CALLBACK(gtk_widget_queue_draw), browser);
    gtk_menu_shell_append(GTK_MENU_SHELL(parent), item);
    return menu;
  }

  // Takes a finished widget, so the label can come from labelled() and follow the language, or be
  // fixed, as the AI apps' names are.
  void item(GtkWidget* menu, GtkWidget* widget, const std::string& id) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    menus.items.emplace_back(widget, id);
  }

  // Really binds Ctrl+key: once the group is attached to a window, the key emits the same
  // "activate" signal as a click does.
  void shortcut(GtkWidget* widget, guint key) {
    gtk_widget_add_accelerator(widget, "activate", menus.accelerators, key, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
  }

  void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

  // Shows the usual shortcut beside a standard item without binding it: the browser
  // handles those keys itself, in text fields as everywhere else.
  static void show_shortcut(GtkWidget* widget, guint key, GdkModifierType modifiers) {
    // An item made with a label has a GtkAccelLabel as its child, which can display a key that no
    // accelerator group knows.
    if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))))
      gtk_accel_label_set_accel(label, key, modifiers);
  }

  void editing(GtkWidget* menu, TextId text, const char* command, guint key, GdkModifierType modifiers) {
    GtkWidget* widget = labelled(text, MenuEntryKind::StandardItem);
    show_shortcut(widget, key, modifiers);
    struct Edit {
      EditingCommand run;
      const char* command;
    };
    // The Edit record belongs to this connection: the closure's notify deletes it when the handler
    // goes, for instance with the widget. The unary plus turns the lambda into the plain function
    // pointer that G_CALLBACK can cast.
    g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* chosen = static_cast<Edit*>(data);
                            chosen->run(chosen->command);
                          }),
                          new Edit{edit, command}, [](gpointer data, GClosure*) { delete static_cast<Edit*>(data); },
                          GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }

  void app_menu() {
    GtkWidget* menu = submenu(menus.bar, gtk_menu_item_new_with_label("Vorel"));
    item(menu, labelled(TextId::AboutApp, MenuEntryKind::Item), "about");
    separator(menu);
    GtkWidget* connect = submenu(menu, labelled(TextId::ConnectAiApp, MenuEntryKind::Submenu));
    // The prefix must stay the same as the one menu_command_for cuts off, or these items would do
    // nothing.
    for (const auto& app : mcp_install::kAiApps)
      item(connect, gtk_menu_item_new_with_label(std::string(app.name).c_str()),
           "connect:" + std::string(app.id));
    separator(menu);
    GtkWidget* quit = labelled(TextId::QuitApp, MenuEntryKind::Item);
    shortcut(quit, GDK_KEY_q);
    item(menu, quit, "quit");
  }

  void file_menu() {
    GtkWidget* menu = submenu(menus.bar, labelled(TextId::FileMenu, MenuEntryKind::Submenu));
    item(menu, labelled(TextId::JoinLiveSession, MenuEntryKind::Item), "join-live");
  }

  void edit_menu() {
    GtkWidget* menu = submenu(menus.bar, labelled(TextId::EditMenu, MenuEntryKind::Submenu));
    const auto ctrl = GDK_CONTROL_MASK;
    editing(menu, TextId::Undo, WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, ctrl);
    editing(menu, TextId::Redo, WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z,
            static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    separator(menu);
    editing(menu, TextId::Cut, WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, ctrl);
    editing(menu, TextId::Copy, WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, ctrl);
    editing(menu, TextId::Paste, WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, ctrl);
    editing(menu, TextId::SelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, ctrl);
    separator(menu);
    GtkWidget* settings = labelled(TextId::SettingsItem, MenuEntryKind::Item);
    shortcut(settings, GDK_KEY_comma);
    item(menu, settings, "settings");
  }

  void help_menu() {
    GtkWidget* menu = submenu(menus.bar, labelled(TextId::HelpMenu, MenuEntryKind::Submenu));
    item(menu, labelled(TextId::CheckComputer, MenuEntryKind::Item), "welcome");
  }
};

}  // namespace

MenuBar build_menu_bar(GtkWidget* browser, EditingCommand edit) {
  Builder builder;
  builder.browser = browser;
  builder.edit = std::move(edit);
  // The bar and the group must exist before the first menu is built, because submenu() appends to
  // the one and gives each menu the other.
  builder.menus.bar = gtk_menu_bar_new();
  builder.menus.accelerators = gtk_accel_group_new();
  builder.app_menu();
  builder.file_menu();
  builder.edit_menu();
  builder.help_menu();
  // A member of a local is not moved implicitly on return; without std::move both vectors would be
  // copied.
  return std::move(builder.menus);
}

// Changes only the text, so handlers, ids and shortcuts stay connected across a language change.
void relabel_menus(const std::vector<RelabelEntry>& entries) {
  for (const auto& entry : entries)
    gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget), config::shell_text(entry.text).c_str());
}

// Call it once per menu bar: a second call would connect a second handler, and each activation
// would then post twice.
void install_menu_forwarder(const MenuBar& menus, const EventSender& sender) {
  // Holds copies of the sender and the id, so neither argument has to outlive this call.
  struct Forward {
    EventSender sender;
    std::string id;
  };
  for (const auto& [widget, id] : menus.items) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* forward = static_cast<Forward*>(data);
                            forward->sender.post(event::Menu{forward->id});
                          }),
                          new Forward{sender, id},
                          [](gpointer data, GClosure*) { delete static_cast<Forward*>(data); },
                          GConnectFlags{});
  }
}

std::string menu_label(GtkWidget* item) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  // GTK keeps ownership of the label, so the text is copied; a null label becomes an empty string.
  return label ? label : "";
}

}  // namespace vorel::shell
