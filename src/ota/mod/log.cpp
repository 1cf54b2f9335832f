#include "ota/mod/log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/env.h"
#include "platform/files.h"

namespace vorel::ota::mod {
namespace {

// Several threads log (the driver, the push channel, the trial watcher); their lines and
// the cut must not interleave.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::filesystem::path>& data_folder() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

std::string unix_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

void cut_when_too_big(const std::filesystem::path& log) {
  std::error_code ec;
  auto size = std::filesystem::file_size(log, ec);
  if (ec || size <= kLogLimitBytes) return;
  auto content = platform::read_file(log);
  if (!content) return;
  std::filesystem::path temp = log;
  temp += ".tmp" + std::to_string(platform::process_id());
  (void)platform::replace_file(log, temp, second_half(*content));
}

}  // namespace

void record_data_folder(const std::filesystem::path& data_dir) {
  std::lock_guard lock(log_mutex());
  data_folder() = data_dir;
}

std::optional<std::filesystem::path> recorded_data_folder() {
  std::lock_guard lock(log_mutex());
  return data_folder();
}

std::string_view second_half(std::string_view content) {
  std::size_t from = content.size() / 2;
  while (from < content.size() && (static_cast<unsigned char>(content[from]) & 0xC0) == 0x80) ++from;
  return content.substr(from);
}

namespace {

// One line per entry: a message that carries another program's output keeps its line
// breaks as the two characters \n.
std::string one_line(std::string_view message) {
  std::string line;
  for (char c : message) {
    if (c == '\n') line += "\\n";
    else if (c != '\r') line += c;
  }
  return line;
}

}  // namespace

void log_update(std::string_view text) {
  const std::string message = one_line(text);
  std::lock_guard lock(log_mutex());
  std::string echo = "ota: " + std::string(message) + "\n";
  std::fwrite(echo.data(), 1, echo.size(), stderr);
  std::fflush(stderr);
  if (!data_folder()) return;
  try {
    std::filesystem::path log = *data_folder() / "ota.log";
    cut_when_too_big(log);
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << unix_seconds() << ' ' << message << '\n';
  } catch (...) {
    // The line is lost to the file; standard error has it.
  }
}

}  // namespace vorel::ota::mod
