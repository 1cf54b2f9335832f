// Loop and events: the desktop mode's start-up in its fixed order, then the event loop that
// owns the application's state for the rest of the process's life. Other threads reach that
// state only by posting a ShellEvent through an EventSender; a request that wants an answer
// carries a one-shot reply, which the loop always answers or drops.
// Owns: ShellState (the current Engine, the engine port cell, the window, the browser and
// the menus), the event queue, and the places in the start-up where the update, trial-boot
// and render work come in.
// Thread: the main thread runs the start-up and the loop, and alone touches ShellState. An
// EventSender, the reply channels and reads of the port cell are safe from any thread.
// Uses window/, page/ and links/, and ties them together: what one of them asks of another
// goes through a callback that the loop hands in when it makes them (shell_window.h).
// Exposes to those three only the door into the loop: shell_event.h, reply.h,
// event_queue.h and port_cell.h, the headers they may include (src/shell/CMakeLists.txt
// fails the build otherwise). Exposes to the module's entry run_desktop, below; the loop
// itself, ShellState, the start-up's steps and the handlers of each event are used only in
// here.
#pragma once

#include "shell/loop/start_up.h"  // run_desktop, the module's entry
