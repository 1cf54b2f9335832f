/*
 * Reads regular files under a size limit and replaces files in one step. Both readers open through
 * open_regular, which hands them a descriptor they must close, and fill their text through
 * read_into. The writer fills a temporary sibling, flushes it and only then renames it, removing
 * it on a failed step. Errors travel as text built with os_error_text.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorel::engine_program {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Compares whole path components, not characters: /data/img2/a.png is not inside /data/img, since
// "img2" differs from "img". The root itself does not count as inside, because nothing of `file`
// is left after it.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end() && file_at != file.end();
}

namespace {

// Opens a regular file for reading. The open itself never waits: a FIFO or a device put
// where a file was expected would otherwise hold the caller until someone writes to it.
std::expected<int, std::string> open_regular(const std::filesystem::path& file, struct stat& info) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(file.string() + ": " + os_error_text(errno));
  // fstat asks about the descriptor, so the type and size belong to the file actually opened, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(file.string() + ": not a regular file");
  }
  return fd;
}

// Reads until the end or until `text` holds more than `limit` bytes; false on a read error.
bool read_into(int fd, std::string& text, std::size_t limit, int& error) {
  char buffer[65536];
  while (text.size() <= limit) {
    // One byte beyond the limit is asked for, so that too long can be told from just full: with
    // limit 10, an 11-byte file ends with 11 bytes in `text`. The loop condition keeps the
    // subtraction from wrapping.
    const std::size_t want = std::min(sizeof buffer, limit - text.size() + 1);
    ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
  struct stat info {};
  auto fd = open_regular(file, info);
  if (!fd) return std::unexpected(fd.error());
  const std::string too_large = file.string() + ": larger than " + std::to_string(limit) + " bytes";
  // Spares reading a file already known to be too large. A reported size of 0 proves nothing
  // (files under /proc do that), so the length is tested again after the read.
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
    ::close(*fd);
    return std::unexpected(too_large);
  }
  std::string text;
  int error = 0;
  const bool read = read_into(*fd, text, limit, error);
  ::close(*fd);
  if (!read) return std::unexpected(file.string() + ": " + os_error_text(error));
  if (text.size() > limit) return std::unexpected(too_large);  // it grew while we read it
  return text;
}

std::expected<std::string, std::string> read_file_head(const std::filesystem::path& file, std::size_t count) {
  struct stat info {};
  auto fd = open_regular(file, info);
  if (!fd) return std::unexpected(fd.error());
  std::string text;
  int error = 0;
  // read_into stops at limit + 1 bytes, so count - 1 yields at most `count`. A count of 0 would
  // wrap around and is answered without reading.
  const bool read = count > 0 ? read_into(*fd, text, count - 1, error) : true;
  ::close(*fd);
  if (!read) return std::unexpected(file.string() + ": " + os_error_text(error));
  return text;
}

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  // A sibling lies in the same directory, since rename cannot move a file across file systems.
  auto temporary = target;
  temporary += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  // Created as 0600 and given its final mode before any byte is written, so a secret is not
  // readable by others in between.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(temporary.string() + ": " + os_error_text(errno));
  // Set every time: the umask, or a leftover file of the same name, would decide otherwise.
  std::expected<void, std::string> written;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) written = std::unexpected(os_error_text(errno));
  if (written) written = write_all(fd, bytes);
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (written && ::fsync(fd) != 0) written = std::unexpected(os_error_text(errno));
  bool closed = ::close(fd) == 0;
  if (written && !closed) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(temporary.string() + ": " + written.error());
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(target.string() + ": " + os_error_text(code));
  }
  return {};
}

}  // namespace vorel::engine_program
