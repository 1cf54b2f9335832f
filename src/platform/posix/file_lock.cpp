#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vorel::platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& file) {
  // Close-on-exec: a child that inherited the descriptor would hold the lock for its whole
  // life (flock belongs to the open file, not to the process that took it).
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_os_error_text());
  return FileLock(fd);
}

namespace {

std::expected<void, std::string> wait_for_lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> FileLock::lock() { return wait_for_lock(fd_, LOCK_EX); }

std::expected<void, std::string> FileLock::lock_shared() { return wait_for_lock(fd_, LOCK_SH); }

void FileLock::unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

std::expected<bool, std::string> FileLock::try_lock() {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
  return true;
}

std::expected<void, std::string> FileLock::touch() {
  // Not utimensat with a time read here: the kernel stamps later writes with its own
  // coarser clock, which may lag ours.
  if (::futimens(fd_, nullptr) != 0) return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace vorel::platform
