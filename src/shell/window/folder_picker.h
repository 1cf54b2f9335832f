// The folder picker: a GTK folder chooser, one open at a time. GTK is single-threaded, so
// the dialog is run by the event loop without blocking it; its answer is posted through
// the event sender exactly as a picker thread of its own would post it.
#pragma once

#include <gtk/gtk.h>

#include "shell/loop/event_queue.h"
#include "shell/page/page_messages.h"

namespace vorel::shell {

// True while a folder dialog is open.
bool folder_picker_open();

// Opens the dialog for the request, on the toolkit's thread, and returns at once. When a
// dialog is already open the request is answered at once with no path. The prompt is shown
// above the folders; a "start" that names an existing folder is where the dialog opens.
// The answer: the chosen folder, tidied (folder_path.h), or no path when the user
// cancelled. `parent` may be nullptr.
void choose_folder(const PickIn& request, const EventSender& sender, GtkWindow* parent);

}  // namespace vorel::shell
