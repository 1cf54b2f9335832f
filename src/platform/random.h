// The operating system's random source. There is no weaker fallback: when the OS cannot
// give random bytes the process ends with "the OS random source".
#pragma once

#include <cstddef>
#include <span>

namespace vorel::platform {

void os_random(std::span<std::byte> out);

}  // namespace vorel::platform
