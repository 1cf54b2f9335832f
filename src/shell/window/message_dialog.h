// The message box of the desktop shell: show_message's text in a GTK message dialog,
// captioned "Vorel", with the error or information icon and an OK button. The text always
// goes to standard error as well (the core does that before it asks for the dialog).
#pragma once

namespace vorel::shell {

// Hands the dialog to config::show_message. Call on the main thread, which is where every
// dialog is then made:
// - on the main thread before the event loop runs (start-up failures), the dialog is modal
//   and the call returns when the user closed it; GTK is initialised for it if needed;
// - from any other thread, the dialog is made by the event loop, shown without blocking it,
//   and the calling thread waits until the user closed it;
// - on the main thread while the event loop runs, the dialog is shown and the call returns.
// Without a display only standard error gets the text.
void install_message_dialog();

}  // namespace vorel::shell
