// The places in the desktop start where the render service comes in. Its work is not in
// this build: each function below marks its step in the start-up order and does nothing
// yet; its comment says what fills it.
#pragma once

#include <filesystem>

#include "shell/loop/event_queue.h"

namespace vorel::shell {

// Step 10: the render service listens and fills the engine's environment list.
void start_render_service(const EventSender& sender);

// Step 23: the hidden pages' state, with their data folder "browse".
void create_render_job_state(const std::filesystem::path& browse_dir);

}  // namespace vorel::shell
