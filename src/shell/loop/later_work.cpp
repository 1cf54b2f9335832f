#include "shell/loop/later_work.h"

namespace vorel::shell {

// Filled by the update work: records the folder that ota.log is written in.
void record_update_log_folder(const std::filesystem::path&) {}

// Filled by the app-swap work: records the folder for the panic hook and the rollback.
void record_trial_data_folder(const std::filesystem::path&) {}

// Filled by the app-swap work: reads ota-state.json and confirms or rolls back a trial.
void check_trial_boot() {}

// Filled by the render-service work: binds its listener and sets the engine environment.
void start_render_service(const EventSender&) {}

// Filled by the update work: starts "ota-push" and the driver. Without a driver there is
// no inbox, so nothing pretends to listen to the page's decisions.
std::optional<UpdateInboxSender> start_update_machinery(const EventSender&) { return std::nullopt; }

// Filled by the app-swap work. No new version was ever swapped in by this build, so no
// start of it is a trial boot.
bool trial_in_progress() { return false; }
void start_trial_watcher(uint16_t) {}

// Filled by the render-service work: the page table and the browse context.
void create_render_job_state(const std::filesystem::path&) {}

}  // namespace vorel::shell
