// The trial boot of a new shell version: the first start after a swap counts itself in
// ota-state.json, a watcher confirms it once the engine answers, and a crash, a failed run,
// a second unconfirmed start or VOREL_OTA_FAIL_TRIAL rolls back to the previous version.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorel::ota::swap {

// True from the start of a trial boot until it is confirmed or rolled back.
bool trial_in_progress();

// Checks ota-state.json once at start-up, after the single-instance lock and before the
// engine starts: removes what interrupted installs left beside the install folder, undoes
// a swap that was cut short, drops a trial that belongs to another version, rolls back a
// trial that already booted once without confirmation, and otherwise counts this start
// as the trial boot (with the crash handling armed). May end the process.
void check_trial_boot(const std::filesystem::path& data_dir, const std::filesystem::path& executable);

// How the watcher asks; tests shorten it.
struct WatchTimes {
  std::chrono::milliseconds interval = std::chrono::seconds(30);
  int attempts = 10;
};

// On its own thread: up to `attempts` times, waits `interval` and asks whether the engine
// answers on the port; the first answer confirms the trial (the previous version's
// entries are removed). Started only during a trial boot.
void start_trial_watcher(const std::filesystem::path& data_dir, uint16_t engine_port, WatchTimes times = {});

// The confirmation itself: clears the trial and removes the previous version. False when
// no trial was in progress in this process.
bool confirm_trial(const std::filesystem::path& data_dir);

// Restores the previous version, records this one as bad ("app:<to>"), drops the trial and
// starts the previous version. False when there was no trial to roll back.
bool roll_back_trial(const std::filesystem::path& data_dir, const std::string& reason);

// roll_back_trial, then the process ends with code 1.
[[noreturn]] void roll_back_and_exit(const std::filesystem::path& data_dir, const std::string& reason);

}  // namespace vorel::ota::swap
