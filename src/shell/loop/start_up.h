// The desktop mode: brings the application up in its fixed order (data folder, single
// instance, trial boot, event loop, loopback services, engine, URL protocol, update
// machinery, window, browser, menus, watchdog) and then gives the main thread to the event
// loop for the rest of the process's life.
#pragma once

namespace vorel::shell {

// 1 when the start failed (the reason on standard error and in a message box), 0 when the
// request was handed to the copy that already runs. Once the event loop runs this never
// returns: the process ends with status 0 when the window is closed or "quit" is chosen.
int run_desktop();

}  // namespace vorel::shell
