// A file descriptor that is closed when its owner lets go of it, on every way out of a
// function. For the POSIX bodies of the platform layer only: no public header of the layer
// shows a descriptor, so that a Windows body can stand behind the same headers.
#pragma once

#include <unistd.h>

#include <utility>

namespace vorel::platform {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Hands the descriptor over to a new owner, which closes it from now on.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and says whether the close succeeded: close() reports late write errors
  // (NFS, quotas), which must not pass as success after a write.
  bool close_checked() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace vorel::platform
