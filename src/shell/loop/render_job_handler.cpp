#include "shell/loop/event_handlers.h"

namespace vorel::shell {

// The hidden pages answer through the job's reply channel; an evaluation answers when the
// page has run the script, long after this handler has returned.
void handle_render_job(ShellState& state, event::RenderJob request) {
  if (!state.pages) state.pages = std::make_unique<render_shell::HiddenPages>(state.data_dir / "browse");
  auto& pages = *state.pages;
  std::visit(
      [&pages](auto&& job) {
        using J = std::decay_t<decltype(job)>;
        if constexpr (std::is_same_v<J, render_job::Open>) {
          job.reply.send(pages.open(job.page_id, job.address));
        } else if constexpr (std::is_same_v<J, render_job::Evaluate>) {
          auto reply = std::make_shared<decltype(job.reply)>(std::move(job.reply));
          pages.evaluate(job.page_id, job.script, [reply](auto result) { reply->send(std::move(result)); });
        } else {
          pages.close(job.page_id);
        }
      },
      std::move(request.job));
}

}  // namespace vorel::shell
