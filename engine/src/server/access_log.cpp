#include "server/access_log.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "designs/time_text.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vorel::engine_program {

namespace {

// The shell checks /health every two seconds, so the log grows by a few megabytes a day; past
// this size it is moved to engine-access.log.1 (replacing the previous one) and started afresh.
constexpr std::uintmax_t kRotateBytes = 4 * 1024 * 1024;

}  // namespace

AccessLog::AccessLog(std::filesystem::path file) : file_(std::move(file)) {
  // The file is there from the start (an empty append creates it), and a log that cannot
  // be written says so at once rather than at the first request.
  auto made = platform::create_dirs(file_.parent_path());
  if (made) made = platform::append_file(file_, "");
  if (!made) warn_once("cannot open", made.error());
}

void AccessLog::warn_once(const char* what, const std::string& cause) {
  if (warned_) return;
  warned_ = true;
  std::fprintf(stderr, "vorel-engine: %s %s: %s\n", what, platform::path_to_utf8(file_).c_str(), cause.c_str());
}

void AccessLog::rotate_if_large() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec || size < kRotateBytes) return;
  auto old = file_;
  old += ".1";
  std::filesystem::rename(file_, old, ec);
}

void AccessLog::record(std::string_view method, std::string_view path, int status) {
  std::string line = utc_now_text() + " " + escaped_for_log(method) + " " + escaped_for_log(path) + " " +
                     std::to_string(status) + "\n";
  std::lock_guard lock(mutex_);
  rotate_if_large();
  // One append per line: the line lands whole at the end of the file.
  if (auto written = platform::append_file(file_, line); !written) warn_once("cannot write", written.error());
}

}  // namespace vorel::engine_program
