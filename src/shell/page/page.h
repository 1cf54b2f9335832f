// Page and navigation: the embedded browser of the main window and what passes between it
// and the engine's pages. Which addresses it may show (other web addresses go to the user's
// browser), new windows, downloads into the Downloads folder, the messages a page posts
// through window.ipc, the shell's messages back, and the way of the page's update decisions
// to the update driver.
// Owns: the browser's web context with its data folder "webview", the page-message channel
// "vorel", and the files that downloads reserve.
// Thread: the browser and its handlers live on the main thread. The message texts and the
// navigation and download-name rules are plain functions for any thread; the shell's
// messages are posted from any thread; the update inbox is sent to on the main thread and
// read on the update driver's.
// Knows nothing of the window nor of the loop's state: a folder request, the window of a
// page's new window and the opening of outside addresses are callbacks that the loop gives,
// so of loop/ it uses only the event headers and the engine port cell.
// Exposes what the loop needs, below; the navigation rules and handlers and the download
// handler are used only in here.
#pragma once

#include "shell/page/browser.h"               // create_browser, navigate, run_script, editing commands
#include "shell/page/downloads.h"             // show_download_folder for the page's request
#include "shell/page/first_paint.h"           // whether the first page is ever seen
#include "shell/page/load_marker.h"           // the start-up benchmark's load mark
#include "shell/page/page_message_handler.h"  // what a page's message leads to
#include "shell/page/page_messages.h"         // PickIn, UiIn, UiOut as text
#include "shell/page/page_session.h"          // the page session cookie for a new engine
#include "shell/page/shell_to_page.h"         // folder answers and update states to the page
#include "shell/page/web_process_guard.h"     // a new web process when the page's one dies or hangs
#include "ota/driver/channel.h"
