// The places in the desktop start where the update machinery, the trial boot of a new
// shell version and the render service come in. Their work is not in this build: each
// function below marks its step in the start-up order and does nothing yet; its comment
// says what fills it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "shell/loop/event_queue.h"
#include "shell/page/update_inbox.h"

namespace vorel::shell {

// Step 4: the update log learns the data folder (ota.log).
void record_update_log_folder(const std::filesystem::path& data_dir);

// Step 7: the trial-boot machinery learns the data folder (panic hook, watcher, rollback).
void record_trial_data_folder(const std::filesystem::path& data_dir);

// Step 8: a first start of a new shell version is checked, and rolled back if it failed.
void check_trial_boot();

// Step 10: the render service listens and fills the engine's environment list.
void start_render_service(const EventSender& sender);

// Step 16: the push channel and the update driver start; the driver gets the receiving
// end of the page's update decisions. The sending end for the page-message handler, or
// nothing while no driver runs (decisions are then dropped).
std::optional<UpdateInboxSender> start_update_machinery(const EventSender& sender);

// Step 17: true on the trial boot of a new shell version; its watcher then confirms it.
bool trial_in_progress();
void start_trial_watcher(uint16_t engine_port);

// Step 23: the hidden pages' state, with their data folder "browse".
void create_render_job_state(const std::filesystem::path& browse_dir);

}  // namespace vorel::shell
