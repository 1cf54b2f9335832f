/*
 * Installs a staged version by moving paths: what it replaces goes to a "prev" sibling, and the
 * reverse moves bring it back. apply_staged_app clears the old "prev", records the trial, swaps,
 * deletes the staged copy and starts the new version, in that order. A folder is swapped entry by
 * entry and a single file as one path, for which the trial's entry list stays empty. Undoing reads
 * how far a swap got from which of the live, staged and prev paths exist, so the order of the
 * moves matters.
 */
#include "ota/swap/apply.h"

#include "config/version.h"
#include "ota/swap/paths.h"
#include "ota/swap/state.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vorel::ota::swap {
namespace {

namespace fs = std::filesystem;

// symlink_status does not follow links, so a link to a folder does not count as a folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// A single-file installation: the file itself is swapped.
std::expected<void, std::string> swap_file(const fs::path& live, const fs::path& staged, const fs::path& prev,
                                           const Mover& move) {
  if (auto aside = move(live, prev); !aside) return std::unexpected("move current aside: " + aside.error());
  if (auto placed = move(staged, live); !placed) {
    (void)move(prev, live);
    return std::unexpected("move new into place: " + placed.error());
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> swap_entries(const fs::path& live, const fs::path& staged,
                                                                  const fs::path& prev, const Mover& move) {
  if (auto made = platform::create_dirs(prev); !made)
    return std::unexpected("create " + platform::path_to_utf8(prev) + ": " + made.error());
  const auto names = list_entry_names(staged);
  std::vector<std::string> done;
  std::string failure;
  for (const auto& name : names) {
    const bool replaces = exists_at(live / name);
    if (replaces) {
      if (auto aside = move(live / name, prev / name); !aside) {
        failure = "replace " + platform::utf8_lossy(name) + ": " + aside.error();
        break;
      }
    }
    if (auto placed = move(staged / name, live / name); !placed) {
      // This entry is not in `done` yet, so the loop below would miss it.
      if (replaces) (void)move(prev / name, live / name);
      failure = "replace " + platform::utf8_lossy(name) + ": " + placed.error();
      break;
    }
    done.push_back(name);
  }
  if (failure.empty()) return names;
  // If a and b were moved and c failed, c has been dealt with above, and b and then a follow here.
  // The new copies of a and b are deleted, not returned to `staged`.
  for (auto name = done.rbegin(); name != done.rend(); ++name) restore_entry(live, prev, *name);
  return std::unexpected(failure);
}

// Must run once per name: a second call would find nothing in `prev` and delete the entry just put
// back. An entry with no copy in `prev` replaced nothing, so removing it is the whole restore.
void restore_entry(const fs::path& live, const fs::path& prev, const std::string& name) {
  const fs::path aside = live / (name + ".bad");
  // When the rename aside fails, deleting in place can still free the name for the old entry.
  if (exists_at(live / name) && !move_path(live / name, aside)) remove_path(live / name);
  if (exists_at(prev / name)) (void)move_path(prev / name, live / name);
  remove_path(aside);
}

std::expected<void, std::string> roll_back(const fs::path& live, const fs::path& prev, const fs::path& bad,
                                           const std::vector<std::string>& entries,
                                           const std::function<void(const std::string&)>& restored) {
  if (!exists_at(prev))
    return std::unexpected("nothing to roll back to at " + platform::path_to_utf8(prev));
  // A folder installation is always swapped entry by entry; an empty list there means a
  // rollback that was cut short after its last entry, not a whole-folder swap.
  if (is_folder(prev) && is_folder(live)) {
    for (const auto& name : entries) {
      restore_entry(live, prev, name);
      // Reported after the entry has been handled, so that a caller who then drops the name from
      // its list skips it next time.
      if (restored) restored(name);
    }
    std::error_code ec;
    fs::remove(prev, ec);  // only when empty
    return {};
  }
  remove_path(bad);
  // A swap cut short between its two moves leaves nothing at `live`; then `prev` just moves in.
  if (exists_at(live)) {
    if (auto aside = move_path(live, bad); !aside)
      return std::unexpected("move failed version aside: " + aside.error());
  }
  if (auto back = move_path(prev, live); !back)
    return std::unexpected("restore previous version: " + back.error());
  remove_path(bad);
  return {};
}

bool undo_interrupted_swap(const Trial& trial) {
  const fs::path staged = sibling_path(trial.live, "new");
  if (trial.entries.empty() || !is_folder(staged) || !is_folder(trial.live)) return false;
  bool cut_short = false;
  // A staged folder with none of the listed entries left means that the moves were all made, which
  // is no case for this function.
  for (const auto& name : trial.entries) cut_short = cut_short || exists_at(staged / name);
  if (!cut_short) return false;
  // Say a was placed, b only moved aside and c not touched: a is gone from `staged` and is
  // restored, b is missing from `live` and moves back, and c matches neither case.
  for (const auto& name : trial.entries) {
    if (!exists_at(staged / name))
      restore_entry(trial.live, trial.prev, name);  // the new entry is in place
    else if (exists_at(trial.prev / name) && !exists_at(trial.live / name))
      (void)move_path(trial.prev / name, trial.live / name);  // moved aside, new not placed
  }
  remove_path(trial.prev);
  return true;
}

std::expected<void, std::string> apply_staged_app(const StagedApp& app, const fs::path& data_dir,
                                                  const std::function<void()>& stop_engine, const Mover& mover) {
  const Mover move = mover ? mover : Mover(move_path);
  const fs::path& live = app.install_dir;
  if (stop_engine) stop_engine();
  const fs::path prev = sibling_path(live, "prev");
  // restore_entry would take anything left here by an earlier update for an entry that this swap
  // replaced.
  remove_path(prev);

  std::vector<std::string> entries;
  if (is_folder(live)) entries = list_entry_names(app.staged_dir);
  (void)update_state(data_dir, [&](State& state) {
    state.trial = Trial{std::string(config::kShellVersion), app.version, live, prev, entries, 0};
  });
  std::expected<void, std::string> swapped;
  if (!is_folder(live)) swapped = swap_file(live, app.staged_dir, prev, move);
  else if (auto moved = swap_entries(live, app.staged_dir, prev, move); !moved) swapped = std::unexpected(moved.error());
  if (!swapped) {
    (void)update_state(data_dir, [](State& state) { state.trial.reset(); });
    return std::unexpected(swapped.error());
  }
  // With the staged folder gone, undo_interrupted_swap returns false for this trial, so a finished
  // swap is not taken for one cut short.
  remove_path(app.staged_dir);
  if (auto started = relaunch(live); !started) {
    (void)roll_back(live, prev, sibling_path(live, "bad"), entries);
    (void)update_state(data_dir, [](State& state) { state.trial.reset(); });
    return std::unexpected("start the new version: " + started.error());
  }
  return {};
}

}  // namespace vorel::ota::swap
