#include "shell/loop/event_handlers.h"

namespace vorel::shell {

// Swapping in a staged shell version belongs to the update machinery, which this build
// does not have: nothing can have been staged, and a request is refused rather than
// answered with a success that did not happen. The loop keeps running.
void handle_apply_staged_app(ShellState&, event::ApplyStagedApp request) {
  request.reply.send(std::unexpected("applying a staged app is not part of this build"));
}

}  // namespace vorel::shell
