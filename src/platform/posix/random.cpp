/*
 * Fills a buffer with random bytes from the kernel, through getrandom first and /dev/urandom if
 * that fails. When both fail the process aborts, so a caller that gets control back has a
 * completely filled buffer.
 */
#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/posix/fd.h"

namespace vorel::platform {
namespace {

bool fill_from_getrandom(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too: it makes no progress, and the loop would spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Begins again at the first byte, overwriting whatever a failed getrandom pass left.
bool fill_from_urandom(std::span<std::byte> out) {
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void os_random(std::span<std::byte> out) {
  if (fill_from_getrandom(out) || fill_from_urandom(out)) return;
  // A secret from a weaker source would be worse than no secret at all.
  std::fprintf(stderr, "fatal: the OS random source: %s\n", last_os_error_text().c_str());
  std::abort();
}

}  // namespace vorel::platform
