#include "shell/loop/later_work.h"

namespace vorel::shell {

// Filled by the render-service work: binds its listener and sets the engine environment.
void start_render_service(const EventSender&) {}

// Filled by the render-service work: the page table and the browse context.
void create_render_job_state(const std::filesystem::path&) {}

}  // namespace vorel::shell
