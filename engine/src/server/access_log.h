// engine-access.log in the data folder: one line per answered request,
// "<UTC time> <method> <path> <status>". Headers, queries and bodies are never written, so
// neither the token nor anything a page put in a query string ends up in the file.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/percent.h"

namespace vorel::engine_program {

class AccessLog {
 public:
  // Creates the file, and its folder, when missing.
  explicit AccessLog(std::filesystem::path file);
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Safe from any thread. A failure to write is reported on standard error once; later lines
  // are tried again, so the log goes on once the cause has gone.
  void record(std::string_view method, std::string_view path, int status);

 private:
  void rotate_if_large();
  void warn_once(const char* what, const std::string& cause);

  std::filesystem::path file_;
  std::mutex mutex_;
  bool warned_ = false;
};

// Bytes outside printable ASCII, spaces and "%" as %XX, so that a decoded path can never
// break a line in two or shift its fields: for the log and for messages that name a request.
inline std::string escaped_for_log(std::string_view text) { return platform::percent_encode_unprintable(text); }

}  // namespace vorel::engine_program
