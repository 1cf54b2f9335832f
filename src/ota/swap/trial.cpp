#include "ota/swap/trial.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "config/version.h"
#include "http/loopback.h"
#include "ota/mod/log.h"
#include "ota/swap/apply.h"
#include "ota/swap/paths.h"
#include "ota/swap/state.h"
#include "platform/env.h"
#include "platform/signals.h"
#include "platform/utf8.h"

namespace vorel::ota::swap {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> in_trial{false};

[[noreturn]] void end_process(int code) {
  std::fflush(stderr);
  std::_Exit(code);
}

// Whatever ends the trial boot uncontrolled leads back to the previous version: an
// uncaught exception rolls back from here; a crash signal re-executes this program, whose
// start-up then finds the trial already booted once and rolls back.
void arm_crash_handling(const fs::path& data_dir, const fs::path& executable) {
  static fs::path recorded_data_dir;
  recorded_data_dir = data_dir;
  std::set_terminate([] {
    std::string what = "uncaught exception";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        what = error.what();
      } catch (...) {
      }
    }
    if (in_trial.load()) roll_back_and_exit(recorded_data_dir, "panic: " + what);
    std::abort();
  });
  platform::exec_on_crash(executable, {"--after-update"}, in_trial);
}

// The entries of an interrupted install and of a confirmed trial go.
void remove_leftovers(const State& state, const fs::path& executable) {
  auto install_dir = writable_install_dir(executable);
  if (!install_dir) return;
  remove_path(sibling_path(*install_dir, "new"));
  if (state.trial) return;
  remove_path(sibling_path(*install_dir, "prev"));
  remove_path(sibling_path(*install_dir, "bad"));
}

// A swap cut short by a kill leaves the install folder half old, half new: the previous
// version is put back and started whole, and this process, which may have loaded a mix
// of the two, ends.
void undo_cut_short_swap(const fs::path& data_dir, const Trial& trial) {
  if (!undo_interrupted_swap(trial)) return;
  (void)update_state(data_dir, [](State& state) { state.trial.reset(); });
  remove_path(sibling_path(trial.live, "new"));
  mod::log_update("the swap to " + trial.to + " was cut short: " + trial.from + " is back");
  (void)relaunch(trial.live);
  end_process(0);
}

}  // namespace

bool trial_in_progress() { return in_trial.load(); }

void check_trial_boot(const fs::path& data_dir, const fs::path& executable) {
  State state = load_state(data_dir);
  if (state.trial) undo_cut_short_swap(data_dir, *state.trial);
  remove_leftovers(state, executable);
  if (!state.trial) return;
  Trial& trial = *state.trial;
  const std::string running(config::kShellVersion);
  if (trial.to != running) {
    const Trial dropped = trial;
    (void)update_state(data_dir, [](State& current) { current.trial.reset(); });
    mod::log_update("running " + running + "; update " + dropped.from + " -> " + dropped.to +
                    " is no longer in flight");
    remove_path(sibling_path(dropped.live, "bad"));
    return;
  }
  if (trial.boots != 0) {
    mod::log_update(running + " did not survive its trial boot: rolling back");
    roll_back_and_exit(data_dir, "the previous start crashed");
  }
  // Counted before anything else can fail, so that a crash from here on is seen.
  (void)update_state(data_dir, [](State& current) {
    if (current.trial) current.trial->boots = 1;
  });
  in_trial.store(true);
  arm_crash_handling(data_dir, executable);
  mod::log_update("trial boot of " + running);
  if (platform::env_var("VOREL_OTA_FAIL_TRIAL"))
    roll_back_and_exit(data_dir, "forced by VOREL_OTA_FAIL_TRIAL");
}

bool confirm_trial(const fs::path& data_dir) {
  if (!in_trial.exchange(false)) return false;
  std::optional<Trial> confirmed;
  (void)update_state(data_dir, [&](State& state) {
    confirmed = std::move(state.trial);
    state.trial.reset();
    if (!confirmed) return;
    remove_path(confirmed->prev);
    remove_path(sibling_path(confirmed->live, "bad"));
  });
  if (confirmed)
    mod::log_update(confirmed->to + " confirmed; " + platform::path_to_utf8(confirmed->prev) + " removed");
  return true;
}

void start_trial_watcher(const fs::path& data_dir, uint16_t engine_port, WatchTimes times) {
  if (!in_trial.load()) return;
  std::thread([data_dir, engine_port, times] {
    for (int attempt = 0; attempt < times.attempts; ++attempt) {
      std::this_thread::sleep_for(times.interval);
      if (http::engine_healthy(engine_port)) {
        confirm_trial(data_dir);
        return;
      }
    }
    // Unconfirmed: the next start of this version rolls back.
  }).detach();
}

bool roll_back_trial(const fs::path& data_dir, const std::string& reason) {
  in_trial.store(false);
  State state = load_state(data_dir);
  if (!state.trial) return false;
  const Trial trial = *state.trial;
  // Each entry put back leaves the record at once: a rollback cut short by a kill is taken
  // up again by the next start without touching what is already back.
  auto restored = [&](const std::string& name) {
    (void)update_state(data_dir, [&](State& current) {
      if (current.trial) std::erase(current.trial->entries, name);
    });
  };
  auto result = roll_back(trial.live, trial.prev, sibling_path(trial.live, "bad"), trial.entries, restored);
  (void)update_state(data_dir, [&](State& current) {
    current.trial.reset();
    add_bad(current, "app:" + trial.to);
  });
  if (result) {
    mod::log_update("rolled back " + trial.to + " -> " + trial.from + " (" + reason + ")");
    (void)relaunch(trial.live);
  } else {
    mod::log_update("rollback of " + trial.to + " failed: " + result.error() + " (" + reason + ")");
  }
  return true;
}

void roll_back_and_exit(const fs::path& data_dir, const std::string& reason) {
  roll_back_trial(data_dir, reason);
  end_process(1);
}

}  // namespace vorel::ota::swap
