/*
 * Creates an empty file only where the path is still free: O_EXCL makes check and creation one
 * step, and an existing name gives false, not an error.
 */
#include "platform/new_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/posix/fd.h"

namespace vorel::platform {

std::expected<bool, std::string> create_new_file(const std::filesystem::path& file) {
  for (;;) {
    if (Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)).is_open()) return true;
    if (errno == EINTR) continue;
    if (errno == EEXIST) return false;
    return std::unexpected(last_os_error_text());
  }
}

}  // namespace vorel::platform
