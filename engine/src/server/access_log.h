// engine-access.log in the data folder: one line per answered request,
// "<UTC time> <method> <path> <status>". Headers, queries and bodies are never written, so
// neither the token nor anything a page put in a query string ends up in the file.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vorel::engine_program {

class AccessLog {
 public:
  explicit AccessLog(std::filesystem::path file);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Safe from any thread. A failure to write is reported on standard error once.
  void record(std::string_view method, std::string_view path, int status);

 private:
  void open_file();
  void rotate_if_large();

  std::filesystem::path file_;
  std::mutex mutex_;
  int fd_ = -1;
  bool warned_ = false;
};

// Bytes outside printable ASCII, spaces and "%" as %XX, so that a decoded path can never
// break a line in two or shift its fields.
std::string escaped_for_log(std::string_view text);

}  // namespace vorel::engine_program
