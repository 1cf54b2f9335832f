/*
 * Assembles the main window around a vertical box: the menu bar is packed at the start with its
 * own height, the browser at the end with all the space left. create_main_window must come first,
 * since both place functions fill the box it returns. A popup has no such box or menu bar; its
 * browser sits directly in the window.
 */
#include "shell/window/window.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

#include "shell/window/app_icon.h"

namespace vorel::shell {

std::expected<MainWindow, std::string> create_main_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return std::unexpected("GTK could not create a window");
  gtk_window_set_title(GTK_WINDOW(window), "Vorel");
  gtk_window_set_default_size(GTK_WINDOW(window), kBrowserWidth, kBrowserHeight);
  if (GdkPixbuf* icon = decode_app_icon()) {
    // The default icon also marks the dialogs this process opens.
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    // The window and the default icon hold references of their own, so the one owned here is given
    // back.
    g_object_unref(icon);
  }
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), content);
  return MainWindow{window, content};
}

void place_browser(const MainWindow& window, GtkWidget* browser) {
  // A size request is a minimum in GTK, so the user cannot shrink the window below it.
  gtk_widget_set_size_request(browser, kMinBrowserWidth, kMinBrowserHeight);
  gtk_box_pack_end(GTK_BOX(window.content), browser, TRUE, TRUE, 0);
}

void place_menu_bar(const MainWindow& window, GtkWidget* menu_bar, GtkAccelGroup* accelerators) {
  gtk_box_pack_start(GTK_BOX(window.content), menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(window.content), menu_bar, 0);
  gtk_window_add_accel_group(GTK_WINDOW(window.window), accelerators);
  gtk_widget_show_all(menu_bar);
  int menu_height = 0;
  // Measured after the bar is shown, because GTK reports zero height for a hidden child. A bar 30
  // pixels high gives a first size of 1280 x 830.
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  gtk_window_set_default_size(GTK_WINDOW(window.window), kBrowserWidth, kBrowserHeight + menu_height);
}

void show_popup_window(GtkWidget* browser, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vorel");
  // Each side is raised separately: a request for 1000 x 200 opens at 1000 x 480.
  gtk_window_set_default_size(GTK_WINDOW(window), std::max(width, kMinBrowserWidth),
                              std::max(height, kMinBrowserHeight));
  gtk_container_add(GTK_CONTAINER(window), browser);
  gtk_widget_show_all(window);
}

void bring_to_front(GtkWidget* widget) {
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_show(widget);
  gtk_window_deiconify(window);
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Window managers that prevent focus stealing honour a present with a real timestamp;
  // the hand-over comes from another process, so there is no input event to take it from.
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // The GDK window exists only once the widget is realised, which the show above ensures. On a
  // display other than X11 the test fails and GDK_CURRENT_TIME stays.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, timestamp);
}

}  // namespace vorel::shell
