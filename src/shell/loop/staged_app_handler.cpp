#include "engine/watchdog.h"
#include "ota/swap/apply.h"
#include "shell/loop/event_handlers.h"

namespace vorel::shell {

// Swaps the staged shell version in and, once it has started, ends this process. The
// engine this shell started is stopped first (its files may be among those replaced), with
// the watchdog held off meanwhile; a failed swap leaves this version running, and the
// watchdog then starts an engine again.
void handle_apply_staged_app(ShellState& state, event::ApplyStagedApp request) {
  engine::set_engine_swap_in_progress(true);
  auto stop_owned_engine = [&state] {
    if (state.engine && state.engine->process()) state.engine.reset();
  };
  auto applied = ota::swap::apply_staged_app(request.app, state.data_dir, stop_owned_engine);
  if (!applied) {
    engine::set_engine_swap_in_progress(false);
    request.reply.send(std::unexpected(applied.error()));
    return;
  }
  request.reply.send({});
  quit_application(state);
}

}  // namespace vorel::shell
