// What of the browser's own context menu the shell's pages keep: editing only (cut, copy,
// paste, delete, select all, emoji, and the spelling guesses of a text field), never
// navigation, "Open link in new window", "Download image" and the like. "Inspect" stays only
// while developer tools are on. A menu left with nothing is not shown; where a page shows a
// menu of its own, the browser's never comes (the page takes the event first).
#pragma once

#include <webkit2/webkit2.h>

namespace vorel::shell {

bool keeps_menu_action(WebKitContextMenuAction action, bool developer_tools);

void install_browser_menu_filter(WebKitWebView* view, bool developer_tools);

}  // namespace vorel::shell
