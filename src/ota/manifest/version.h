// Release versions: dot-separated decimal numbers, compared numerically with the shorter
// list padded with zeros ("1.2" equals "1.2.0"). A leading lower-case "v" is ignored, and so
// is everything from the first "-" or "+" (pre-release and build suffixes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorel::ota::manifest {

// The numbers, or nothing when the text is not a version (empty, a piece that is not a
// run of digits, a number beyond 64 bits).
std::optional<std::vector<uint64_t>> parse_version(std::string_view text);

// True only when both parse and the candidate is strictly greater.
bool is_newer(std::string_view current, std::string_view candidate);

// True only when both parse and the version is greater than or equal to the minimum.
bool at_least(std::string_view version, std::string_view minimum);

}  // namespace vorel::ota::manifest
