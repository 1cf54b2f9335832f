#include "shell/window/folder_picker.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/window/folder_path.h"

namespace vorel::shell {
namespace {

std::atomic<bool> picker_open{false};
// The folder chosen last in this run: the next chooser opens there (main thread only).
std::string last_chosen;

std::optional<std::string> chosen_folder(GtkFileChooser* chooser) {
  gchar* file = gtk_file_chooser_get_filename(chooser);
  if (!file) return std::nullopt;
  // File names are bytes; the page gets text, with what is not UTF-8 replaced.
  gchar* text = g_utf8_make_valid(file, -1);
  std::string path(text);
  g_free(text);
  g_free(file);
  return tidy_folder_path(std::move(path));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<FolderAnswer*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) path = chosen_folder(GTK_FILE_CHOOSER(dialog));
  if (path) last_chosen = *path;
  // The response may come from inside the chooser's own key handling (Enter in its file
  // list), which goes on using its widgets after this returns: the dialog goes once that
  // is over, and answers no more in the meantime.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_response), data);
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    return G_SOURCE_REMOVE;
  }, dialog, nullptr);
  picker_open.store(false);
  (*answer)(path);
  delete answer;
}

void add_prompt(GtkWidget* dialog, const std::string& prompt) {
  if (prompt.empty()) return;
  GtkWidget* label = gtk_label_new(prompt.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 6);
  gtk_widget_set_margin_end(label, 6);
  gtk_widget_set_margin_bottom(label, 6);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(area), label, 0);
  gtk_widget_show(label);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Where the chooser opens: the page's folder, else the one chosen last, else the home
// folder (GTK's own default, its "Recent" list, offers nothing to select).
std::string start_folder(const FolderQuestion& question) {
  if (question.start && is_folder(*question.start)) return *question.start;
  if (!last_chosen.empty() && is_folder(last_chosen)) return last_chosen;
  return g_get_home_dir();
}

}  // namespace

bool folder_picker_open() { return picker_open.load(); }

void choose_folder(const FolderQuestion& question, FolderAnswer answer, GtkWindow* parent) {
  if (picker_open.exchange(true)) {
    answer(std::nullopt);
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Vorel", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  add_prompt(dialog, question.prompt);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder(question).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new FolderAnswer(std::move(answer)));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace vorel::shell
