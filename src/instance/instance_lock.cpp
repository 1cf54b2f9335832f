#include "instance/instance_lock.h"

#include <thread>

namespace vorel::instance {

namespace {
constexpr std::chrono::milliseconds kRetryEvery{100};
}  // namespace

std::optional<platform::FileLock> take_instance_lock(const std::filesystem::path& data_dir) {
  auto lock = platform::FileLock::open(data_dir / "instance.lock");
  if (!lock) return std::nullopt;
  auto taken = lock->try_lock();
  if (!taken || !*taken) return std::nullopt;  // the file closes again with `lock`
  // Marks when this holder took over, so that a later start can tell an instance.ipc left
  // by an earlier run from this one's, and a holder still starting from one long running.
  // Best effort: unmarked, this holder looks long running and later starts do not wait.
  (void)lock->touch();
  return std::move(*lock);
}

std::optional<platform::FileLock> take_instance_lock_retrying(const std::filesystem::path& data_dir,
                                                              std::chrono::milliseconds limit) {
  auto first_try = std::chrono::steady_clock::now();
  for (;;) {
    if (auto lock = take_instance_lock(data_dir)) return lock;
    if (std::chrono::steady_clock::now() - first_try >= limit) return std::nullopt;
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace vorel::instance
