// Loop and events: the desktop mode's start-up in its fixed order, then the event loop that
// owns the application's state for the rest of the process's life. Other threads reach that
// state only by posting a ShellEvent through an EventSender; a request that wants an answer
// carries a one-shot reply, which the loop always answers or drops.
// Owns: ShellState (the current Engine, the engine port cell, the window, the browser and
// the menus), the event queue, and the places in the start-up where the update, trial-boot
// and render work come in.
// Thread: the main thread runs the start-up and the loop, and alone touches ShellState. An
// EventSender, the reply channels and reads of the port cell are safe from any thread.
// Exposes what the window, the page and the module's entry need, below; the loop itself, the
// start-up's later steps and the handlers of each event are used only in here.
#pragma once

#include "shell/loop/event_handlers.h"  // quit_application, for the window's close
#include "shell/loop/event_queue.h"     // EventSender: the one door into the loop
#include "shell/loop/port_cell.h"       // EnginePortCell: the port the page is served from
#include "shell/loop/reply.h"           // one-shot reply channels
#include "shell/loop/shell_event.h"     // ShellEvent
#include "shell/loop/shell_state.h"     // ShellState
#include "shell/loop/start_up.h"        // run_desktop, the module's entry
