#include "shell/window/message_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/message_box.h"
#include "shell/loop/reply.h"
#include "shell/window/toolkit.h"

namespace vorel::shell {
namespace {

GtkWidget* new_dialog(const std::string& text, bool error) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vorel");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return dialog;
}

// A dialog shown without blocking: it destroys itself when answered and then tells the
// waiter, if there is one.
struct OpenDialog {
  std::string text;
  bool error = false;
  std::optional<ReplySender<bool>> closed;
};

void on_response(GtkDialog* dialog, gint, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (open->closed) open->closed->send(true);
  delete open;
}

void show_without_blocking(OpenDialog* open) {
  GtkWidget* dialog = new_dialog(open->text, open->error);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void present(std::string_view text, bool error) {
  if (on_toolkit_thread()) {
    if (!init_toolkit()) return;
    if (gtk_main_level() > 0) {
      show_without_blocking(new OpenDialog{std::string(text), error, std::nullopt});
      return;
    }
    GtkWidget* dialog = new_dialog(std::string(text), error);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the dialog's unmap reach the display before the process goes on (or ends).
    while (gtk_events_pending()) gtk_main_iteration();
    return;
  }
  if (!toolkit_ready()) return;
  auto [closed, wait_closed] = reply_channel<bool>();
  auto open = std::make_shared<OpenDialog>(OpenDialog{std::string(text), error, std::move(closed)});
  run_on_toolkit_thread([open] { show_without_blocking(new OpenDialog(std::move(*open))); });
  // Returns when the user closed the box; also when the loop ended before showing it and
  // dropped the task (the reply then reads as "no answer").
  wait_closed.wait();
}

}  // namespace

void install_message_dialog() {
  adopt_toolkit_thread();
  platform::set_message_presenter(&present);
}

}  // namespace vorel::shell
