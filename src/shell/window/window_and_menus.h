// Window and menus: the GUI toolkit's start, the main window with its icon, the menu bar and
// what each of its items does, the About box, message boxes and the folder picker.
// Owns: the toolkit's thread, the main window and the menu bar once made (kept in the loop's
// ShellState), and the one folder picker that may be open at a time.
// Thread: the main thread, where every GTK call must stay. Where a call is safe from another
// thread its header says so: run_on_toolkit_thread, the message box (its caller waits while
// the loop shows it), and the About box, which is shown on a thread of its own.
// Knows nothing of the page nor of the loop's state: what a menu item or a dialog leads to
// is posted as a ShellEvent or handed to a callback that the loop gives (an editing
// command, a picked folder), so of loop/ it uses only the event and reply headers.
// Exposes what the loop needs from the window, below; the icon and the tidying of picked
// paths are used only in here.
#pragma once

#include "shell/window/about.h"           // the About box, for the menu command
#include "shell/window/folder_picker.h"   // the folder dialog that a page asks for
#include "shell/window/menu_commands.h"   // what a menu item's id does
#include "shell/window/menus.h"           // MenuBar (in ShellState), relabel_menus
#include "shell/window/page_bar.h"        // the bar over a page that does not answer
#include "shell/window/message_dialog.h"  // install_message_dialog, first thing at start-up
#include "shell/window/toolkit.h"         // init_toolkit, run_on_toolkit_thread
#include "shell/window/window.h"          // MainWindow (in ShellState), bring_to_front
