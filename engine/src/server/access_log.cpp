#include "server/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "designs/time_text.h"
#include "platform/os_error.h"

namespace vorel::engine_program {

namespace {

// The shell checks /health every two seconds, so the log grows by a few megabytes a day; past
// this size it is moved to engine-access.log.1 (replacing the previous one) and started afresh.
constexpr off_t kRotateBytes = 4 * 1024 * 1024;

}  // namespace

std::string escaped_for_log(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && byte != '%') {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

AccessLog::AccessLog(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  open_file();
}

AccessLog::~AccessLog() {
  if (fd_ >= 0) ::close(fd_);
}

void AccessLog::open_file() {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0 && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "vorel-engine: cannot open %s: %s\n", file_.c_str(), platform::os_error_text(errno).c_str());
  }
}

void AccessLog::rotate_if_large() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size < kRotateBytes) return;
  auto old = file_;
  old += ".1";
  ::rename(file_.c_str(), old.c_str());
  ::close(fd_);
  open_file();
}

void AccessLog::record(std::string_view method, std::string_view path, int status) {
  std::string line = utc_now_text() + " " + escaped_for_log(method) + " " + escaped_for_log(path) +
                     " " + std::to_string(status) + "\n";
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  rotate_if_large();
  if (fd_ < 0) return;
  // One write per line: with O_APPEND the line lands whole at the end of the file.
  if (::write(fd_, line.data(), line.size()) < 0 && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "vorel-engine: cannot write %s: %s\n", file_.c_str(), platform::os_error_text(errno).c_str());
  }
}

}  // namespace vorel::engine_program
