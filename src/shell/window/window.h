// The main window: title "Vorel", the application icon, a menu bar over the browser. The
// browser area is 1280 x 800 logical pixels at first and never less than 640 x 480; the
// menu bar comes on top of that, as a window frame's menu would.
#pragma once

#include <expected>
#include <string>

#include <gtk/gtk.h>

namespace vorel::shell {

inline constexpr int kBrowserWidth = 1280;
inline constexpr int kBrowserHeight = 800;
inline constexpr int kMinBrowserWidth = 640;
inline constexpr int kMinBrowserHeight = 480;

struct MainWindow {
  GtkWidget* window = nullptr;
  GtkWidget* content = nullptr;  // vertical box: menu bar, then the browser
};

// The window, not yet shown. The error is the toolkit's text.
std::expected<MainWindow, std::string> create_main_window();

// Puts the browser below where the menu bar goes, filling the window, at its sizes.
void place_browser(const MainWindow& window, GtkWidget* browser);
// Puts the menu bar on top and grows the window's first size by its height.
void place_menu_bar(const MainWindow& window, GtkWidget* menu_bar, GtkAccelGroup* accelerators);

// Makes the window visible, restores it when minimised and brings it to the foreground.
void bring_to_front(GtkWidget* window);

// A window of its own for a browser that a page opened (window.open), titled "Vorel" and
// shown at once: `width` x `height` at first, but never smaller than the main window's
// browser may be.
void show_popup_window(GtkWidget* browser, int width, int height);

}  // namespace vorel::shell
