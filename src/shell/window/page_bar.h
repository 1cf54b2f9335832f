// The bar above the browser that tells the person the page does not answer, with a Reload
// button. Drawn by the window, not by the page, so that it shows while the page is hung. Its
// texts are taken in the shell language each time it is shown.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "shell/window/window.h"

namespace vorel::shell {

// The bar, hidden, placed between the menu bar and the browser. `reload` runs on the main
// thread when the person presses Reload (the bar hides itself first).
GtkWidget* create_page_bar(const MainWindow& window, std::function<void()> reload);

void show_page_bar(GtkWidget* bar, bool shown);

}  // namespace vorel::shell
