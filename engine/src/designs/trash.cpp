/*
 * Builds and parses the names of trash files, and runs the thread that empties the trash at
 * intervals. The first emptying runs on the constructing thread, later ones on thread_, which
 * waits on wake_ in between; stopping_, guarded by mutex_, ends it.
 */
#include "designs/trash.h"

#include <algorithm>
#include <cstdio>

#include "designs/designs.h"

namespace vorel::engine_program {

std::string trash_file_name(std::string_view id, std::int64_t deleted_ms) {
  return std::string(id) + "." + std::to_string(deleted_ms) + ".json";
}

std::optional<std::pair<std::string, std::int64_t>> parse_trash_file_name(std::string_view name) {
  constexpr std::string_view suffix = ".json";
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(0, dot), digits = name.substr(dot + 1);
  // Only digits, and at most 15 of them, reach stoll, so it cannot throw: 999999999999999 fits in
  // 64 bits.
  if (!is_valid_design_id(id) || digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::pair{std::string(id), std::stoll(std::string(digits))};
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The store is kept by reference and used from the thread, so it must outlive the sweeper.
TrashSweeper::TrashSweeper(DesignStore& store, std::chrono::milliseconds every) : store_(store) {
  sweep();
  thread_ = std::thread([this, every] {
    // What killed writers left in the media store, and copies that no design uses: off the
    // engine's start, as this reads every design.
    if (auto swept = store_.sweep_media(); !swept)
      std::fprintf(stderr, "vorel-engine: cannot sweep the media store: %s\n", swept.error().c_str());
    std::unique_lock lock(mutex_);
    // The wait gives false when the interval has passed, which leads to a sweep, and true once
    // stopping_ is set, which ends the thread.
    while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
      // Unlocked while sweeping, so the destructor can set stopping_ meanwhile; the next wait
      // checks it before sleeping.
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

TrashSweeper::~TrashSweeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a sweep in progress, so the thread no longer uses the members when they are
  // destroyed.
  thread_.join();
}

void TrashSweeper::sweep() {
  auto emptied = store_.empty_expired_trash(now_ms());
  if (!emptied) std::fprintf(stderr, "vorel-engine: cannot empty the trash: %s\n", emptied.error().c_str());
}

}  // namespace vorel::engine_program
