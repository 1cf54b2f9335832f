#include "shell/loop/event_handlers.h"

namespace vorel::shell {

// Hidden pages belong to the render service, which this build does not have. Requests are
// answered with a failure so that a waiter never takes a page for open or a result for
// real; closing a page that cannot exist is nothing to do.
namespace {
constexpr const char* kNotBuilt = "hidden pages are not part of this build";
}

void handle_render_job(ShellState&, event::RenderJob request) {
  std::visit(
      [](auto&& job) {
        using J = std::decay_t<decltype(job)>;
        if constexpr (std::is_same_v<J, render_job::Open>) job.reply.send(std::unexpected(kNotBuilt));
        else if constexpr (std::is_same_v<J, render_job::Evaluate>) job.reply.send(std::unexpected(kNotBuilt));
      },
      std::move(request.job));
}

}  // namespace vorel::shell
