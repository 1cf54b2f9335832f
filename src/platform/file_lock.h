// Whole-file locks between processes, exclusive or shared. The descriptor is never
// inherited by child processes; closing it (destroying the FileLock) releases the lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens the file for writing, creating it when missing, never truncating it.
  static std::expected<FileLock, std::string> open(const std::filesystem::path& file);

  // Takes the exclusive lock, waiting as long as another process holds it.
  std::expected<void, std::string> lock();
  // Takes the exclusive lock or returns false at once when another holder has it.
  std::expected<bool, std::string> try_lock();
  // Takes a shared lock, which any number of holders may have at once, waiting as long as
  // another process holds the exclusive one.
  std::expected<void, std::string> lock_shared();
  // Lets go of whatever lock this FileLock holds, keeping the file open.
  void unlock();
  // Sets the file's modification time to now, by the clock the system stamps writes with:
  // a holder marks when it took the lock, and others can tell files written since.
  std::expected<void, std::string> touch();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vorel::platform
