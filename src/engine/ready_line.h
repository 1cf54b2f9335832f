// The line with which the engine says that it listens: "VOREL_READY <port>".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorel::engine {

// The port of a ready line, or nothing when the line is not one. White space around the
// line is ignored; inside, it must be exactly `VOREL_READY`, one space, and a decimal port
// of 1 to 65535 written in digits only.
std::optional<uint16_t> parse_ready_line(std::string_view line);

}  // namespace vorel::engine
