#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/os_error.h"
#include "platform/posix/fd.h"
#include "platform/utf8.h"

namespace vorel::platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends to `text` until the end of the file or until it holds `count` bytes; false on a
// read error, with errno set.
bool read_up_to(int fd, std::string& text, std::size_t count) {
  char buffer[65536];
  while (text.size() < count) {
    const std::size_t want = std::min(sizeof buffer, count - text.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string larger_than(std::size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

// At most `count` bytes of a regular file that says it holds no more than `size_limit`.
// O_NONBLOCK: the open of a FIFO would otherwise wait for a writer, and a device's for
// whatever it waits for; on a regular file the flag changes nothing. What the open found is
// judged on the open descriptor, so a FIFO put in the file's place after a look at the path
// is still refused.
std::expected<std::string, std::string> read_regular(const std::filesystem::path& file, std::size_t count,
                                                     std::size_t size_limit) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > size_limit)
    return std::unexpected(larger_than(size_limit));
  std::string content;
  if (!read_up_to(fd.get(), content, count)) return std::unexpected(last_os_error_text());
  return content;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_os_error_text());
  std::string content;
  if (!read_up_to(fd.get(), content, SIZE_MAX)) return std::unexpected(last_os_error_text());
  return content;
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file,
                                                          std::size_t limit) {
  // One byte past the limit tells a file that grew, or said less than it holds.
  auto content = read_regular(file, limit == SIZE_MAX ? limit : limit + 1, limit);
  if (content && content->size() > limit) return std::unexpected(larger_than(limit));
  return content;
}

std::expected<std::string, std::string> read_regular_file_head(const std::filesystem::path& file,
                                                               std::size_t count) {
  return read_regular(file, count, SIZE_MAX);
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  // Byte for byte, as this system's file names compare.
  auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end() && file_at != file.end();
}

std::size_t max_path_length() { return PATH_MAX - 1; }  // PATH_MAX counts the final NUL

std::expected<std::filesystem::path, std::string> follow_links(const std::filesystem::path& file) {
  constexpr int kMaxLinks = 40;  // Linux's own bound on links followed in one lookup
  std::filesystem::path current = file;
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (followed == 0) return current;
      if (errno == ENOENT)
        return std::unexpected("the link leads to " + path_to_utf8(current) + ", which does not exist");
      return std::unexpected(last_os_error_text());
    }
    if (!S_ISLNK(info.st_mode)) return current;
    if (followed == kMaxLinks) return std::unexpected(os_error_text(ELOOP));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) return std::unexpected(last_os_error_text());
    if (static_cast<std::size_t>(length) == sizeof target) return std::unexpected(os_error_text(ENAMETOOLONG));
    const std::filesystem::path next(std::string(target, static_cast<std::size_t>(length)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> append_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_NONBLOCK, as for reads: the open of a FIFO would wait for a reader.
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.is_open()) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  if (!write_all(fd.get(), bytes) || !fd.close_checked()) return std::unexpected(last_os_error_text());
  return {};
}

std::filesystem::path unique_temp_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  auto temp = target;
  temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return temp;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temp,
                                              std::string_view bytes, FileAccess access) {
  auto fail = [&temp]() -> std::expected<void, std::string> {
    std::string cause = last_os_error_text();
    ::unlink(temp.c_str());
    return std::unexpected(cause);
  };
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_os_error_text());
  // A temporary file left by a killed writer is reused with whatever mode it had: set the
  // mode every time, before any byte is written.
  mode_t mode = access == FileAccess::ReadableByAll ? 0644 : 0600;
  struct stat existing {};
  if (access == FileAccess::KeepTarget && ::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  if (::fchmod(fd.get(), mode) != 0) return fail();
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close_checked()) return fail();
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail();
  return {};
}

}  // namespace vorel::platform
