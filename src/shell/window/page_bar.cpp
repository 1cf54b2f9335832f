/*
 * Builds a warning info bar that starts hidden, and shows it with texts looked up at that moment.
 * The label, the button and the reload callback share one heap record, which the response handler
 * and show_page_bar both reach. Pressing the button hides the bar before the callback runs.
 */
#include "shell/window/page_bar.h"

#include <memory>

#include "config/texts.h"

namespace vorel::shell {
namespace {

constexpr int kReloadResponse = 1;

struct BarParts {
  GtkWidget* label;
  GtkWidget* button;
  std::function<void()> reload;
};

void on_response(GtkInfoBar* bar, gint response, gpointer data) {
  if (response != kReloadResponse) return;
  gtk_widget_hide(GTK_WIDGET(bar));
  static_cast<BarParts*>(data)->reload();
}

}  // namespace

GtkWidget* create_page_bar(const MainWindow& window, std::function<void()> reload) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  auto* parts = new BarParts{gtk_label_new(""), nullptr, std::move(reload)};
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), parts->label);
  parts->button = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "", kReloadResponse);
  // The closure's destroy notify frees the parts, so they live as long as this handler stays
  // connected; the object data set below only borrows the pointer.
  g_signal_connect_data(bar, "response", G_CALLBACK(on_response), parts,
                        [](gpointer data, GClosure*) { delete static_cast<BarParts*>(data); }, GConnectFlags{});
  g_object_set_data(G_OBJECT(bar), "vorel-bar-parts", parts);
  gtk_box_pack_start(GTK_BOX(window.content), bar, FALSE, FALSE, 0);
  // On top of the browser: under the menu bar when there is one (a menu bar placed later goes
  // above it).
  int position = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.content));
  for (GList* at = children; at; at = at->next)
    if (GTK_IS_MENU_BAR(at->data)) position = 1;
  g_list_free(children);
  // Packed last, the bar sits at index 2 after a menu bar and a browser, and moves to 1 here.
  gtk_box_reorder_child(GTK_BOX(window.content), bar, position);
  // A show_all on the window skips the bar and its children, so show_page_bar shows the label
  // itself.
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

void show_page_bar(GtkWidget* bar, bool shown) {
  if (!shown) {
    gtk_widget_hide(bar);
    return;
  }
  auto* parts = static_cast<BarParts*>(g_object_get_data(G_OBJECT(bar), "vorel-bar-parts"));
  gtk_label_set_text(GTK_LABEL(parts->label), config::shell_text(config::TextId::PageNotResponding).c_str());
  gtk_button_set_label(GTK_BUTTON(parts->button), config::shell_text(config::TextId::ReloadPage).c_str());
  gtk_widget_show(parts->label);
  gtk_widget_show(bar);
}

}  // namespace vorel::shell
