// Swapping a staged shell version into the install folder, and putting the previous one
// back. The swap runs on the event loop's thread, which exits once the new version started.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ota/swap/install.h"
#include "ota/swap/state.h"

namespace vorel::ota::swap {

// Renames one path to another; tests put failures in.
using Mover = std::function<std::expected<void, std::string>(const std::filesystem::path& from,
                                                             const std::filesystem::path& to)>;

// Moves every entry of `staged` into `live`, the entries it replaces into `prev` (created).
// When an entry fails, the ones already moved are put back, last first, and the error is
// "create <prev>: ..." or "replace <name>: ...". The names moved, in order.
std::expected<std::vector<std::string>, std::string> swap_entries(const std::filesystem::path& live,
                                                                  const std::filesystem::path& staged,
                                                                  const std::filesystem::path& prev,
                                                                  const Mover& move);

// Puts `name` of `prev` back into `live`; what stood there goes aside as "<name>.bad" and
// is then removed.
void restore_entry(const std::filesystem::path& live, const std::filesystem::path& prev, const std::string& name);

// Brings the previous version back: entry by entry when `entries` lists them, else by
// whole folders (the failed one set aside at `bad` and removed). Errors: "nothing to roll
// back to at <prev>", "move failed version aside: ...", "restore previous version: ...".
// `restored` hears of each entry put back, so that a rollback cut short by a kill can be
// taken up again without touching what is already back.
std::expected<void, std::string> roll_back(const std::filesystem::path& live, const std::filesystem::path& prev,
                                           const std::filesystem::path& bad,
                                           const std::vector<std::string>& entries,
                                           const std::function<void(const std::string&)>& restored = {});

// A swap cut short (the process was killed while it moved entries): the trial record was
// written before the first move, and the staged folder still holds some of its entries.
// Puts every moved entry back. True when there was such a swap to undo.
bool undo_interrupted_swap(const Trial& trial);

// Records the trial in ota-state.json (before anything moves, so that a kill at any step
// leaves a record to undo it by), swaps the staged version in and starts it with
// --after-update. `stop_engine` stops the engine this shell started. On success the caller
// exits; on failure the old version keeps running, with its entries back in place.
std::expected<void, std::string> apply_staged_app(const StagedApp& app, const std::filesystem::path& data_dir,
                                                  const std::function<void()>& stop_engine,
                                                  const Mover& move = {});

}  // namespace vorel::ota::swap
