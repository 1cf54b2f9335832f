#pragma once

#include <cstdint>
#include <string>

namespace vorel::engine_program {

// The current time in UTC with milliseconds, e.g. 2024-05-01T10:00:00.123Z. Such texts sort
// in time order.
std::string utc_now_text();
// The same for a time given in milliseconds since 1970.
std::string utc_time_text(std::int64_t millis);

}  // namespace vorel::engine_program
