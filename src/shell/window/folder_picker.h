// The folder picker: a GTK folder chooser, one open at a time. GTK is single-threaded, so
// the dialog is run by the event loop without blocking it; the answer goes to a callback
// that the loop gives, which posts it through the event sender exactly as a picker thread of
// its own would post it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace vorel::shell {

// True while a folder dialog is open.
bool folder_picker_open();

struct FolderQuestion {
  std::string prompt;                 // shown above the folders; nothing when empty
  std::optional<std::string> start;   // where the dialog opens, when it names a folder
};

// The chosen folder, tidied (folder_path.h), or nothing when the user cancelled or another
// dialog was open. Called once, on the toolkit's thread.
using FolderAnswer = std::function<void(const std::optional<std::string>& path)>;

// Opens the dialog, on the toolkit's thread, and returns at once. When a dialog is already
// open the question is answered at once with no path. Without a usable "start" the dialog
// opens where the last one ended, else in the home folder. `parent` may be nullptr.
void choose_folder(const FolderQuestion& question, FolderAnswer answer, GtkWindow* parent);

}  // namespace vorel::shell
