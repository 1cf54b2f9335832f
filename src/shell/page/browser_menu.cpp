/*
 * Cuts the browser's own context menu down to the items the shell allows. The installed handler
 * runs when a menu is about to open: it walks the proposed items, asks keeps_menu_action about
 * those that are not separators, and rebuilds the menu from what is left.
 */
#include "shell/page/browser_menu.h"

#include <vector>

namespace vorel::shell {
namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  const bool developer_tools = GPOINTER_TO_INT(data) != 0;
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Keeps a separator only after a kept item. Back, separator, Copy, separator, Open Link,
      // separator, Paste becomes Copy, separator, Paste.
      if (!kept.empty() && !webkit_context_menu_item_is_separator(kept.back())) kept.push_back(item);
    } else if (keeps_menu_action(webkit_context_menu_item_get_stock_action(item), developer_tools)) {
      kept.push_back(item);
    }
  }
  while (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) kept.pop_back();
  // Emptying the menu drops its references, so ours keep the items alive until append has taken
  // new ones.
  for (auto* item : kept) g_object_ref(item);
  webkit_context_menu_remove_all(menu);
  for (auto* item : kept) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  return kept.empty();  // TRUE: no menu at all
}

}  // namespace

// This is an allow list: custom items and any action not named here are dropped.
bool keeps_menu_action(WebKitContextMenuAction action, bool developer_tools) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return developer_tools;
    default:
      return false;
  }
}

void install_browser_menu_filter(WebKitWebView* view, bool developer_tools) {
  // The flag travels inside the pointer itself, so there is nothing to free; its value is fixed at
  // connection.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), GINT_TO_POINTER(developer_tools ? 1 : 0));
}

}  // namespace vorel::shell
