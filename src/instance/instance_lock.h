// One desktop shell per data folder: an exclusive lock on instance.lock, held for the life
// of the process (the OS drops it when the process dies, so a crash never blocks a start).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/file_lock.h"

namespace vorel::instance {

// Tries once, without waiting. Nothing when the file cannot be opened or another process
// holds the lock. The holder sets the file's modification time (never its content) to when
// it took the lock.
std::optional<platform::FileLock> take_instance_lock(const std::filesystem::path& data_dir);

// Tries every 100 ms until it succeeds or `limit` has passed since the first try (used
// after an update, while the old process may still be exiting).
std::optional<platform::FileLock> take_instance_lock_retrying(const std::filesystem::path& data_dir,
                                                              std::chrono::milliseconds limit);

}  // namespace vorel::instance
