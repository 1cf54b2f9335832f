/*
 * Writes milliseconds since 1970 as UTC text of zero-padded fields; the current time is read from
 * the system clock and goes through the same formatter.
 */
#include "designs/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vorel::engine_program {

std::string utc_now_text() {
  auto now = std::chrono::system_clock::now();
  return utc_time_text(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

std::string utc_time_text(std::int64_t millis) {
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  // tm counts years from 1900 and months from 0. For example, 1714557600123 gives
  // 2024-05-01T10:00:00.123Z.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

}  // namespace vorel::engine_program
