#pragma once

#include <string>

namespace vorel::engine_program {

// The current time in UTC with milliseconds, e.g. 2024-05-01T10:00:00.123Z. Such texts sort
// in time order.
std::string utc_now_text();

}  // namespace vorel::engine_program
