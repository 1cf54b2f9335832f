// The trash of the data folder: a deleted design's file, moved whole by one rename to
// `trash/<id>.<deleted at, milliseconds since 1970>.json`. The time is in the name, so a
// single rename both deletes and dates the design: a kill at any moment leaves the design
// in designs/ or in the trash, never in neither. An entry is kept for kTrashDays and then
// removed for good (DesignStore::empty_expired_trash, run by a TrashSweeper).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vorel::engine_program {

inline constexpr int kTrashDays = 30;
inline constexpr std::chrono::milliseconds kTrashKeep = std::chrono::hours(24 * kTrashDays);

// One design in the trash, or why its file cannot be opened.
struct TrashedDesign {
  std::string id;
  std::string name;
  std::int64_t deleted_ms = 0;  // when it was deleted
  std::optional<std::string> error;  // set for a file that is not a design this version reads
};

// The file name of a design deleted at `deleted_ms`; and back: nothing for a name that is
// not one (a valid design id, a dot, 1 to 15 digits, ".json").
std::string trash_file_name(std::string_view id, std::int64_t deleted_ms);
std::optional<std::pair<std::string, std::int64_t>> parse_trash_file_name(std::string_view name);

std::int64_t now_ms();

class DesignStore;

// Empties the trash of entries older than kTrashKeep once when made, before the engine
// serves, and then every `every` until destroyed; sweeps the media store once as it starts,
// on its own thread (designs.h sweep_media). A failure is written to stderr and tried again
// next time.
class TrashSweeper {
 public:
  explicit TrashSweeper(DesignStore& store, std::chrono::milliseconds every = std::chrono::hours(24));
  ~TrashSweeper();
  TrashSweeper(const TrashSweeper&) = delete;
  TrashSweeper& operator=(const TrashSweeper&) = delete;

 private:
  void sweep();

  DesignStore& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vorel::engine_program
