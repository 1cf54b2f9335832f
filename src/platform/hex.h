// Bytes as lower-case hexadecimal, and random ids and tokens made that way: engine tokens,
// hand-over tokens, design and element ids, digests.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vorel::platform {

// Two lower-case hexadecimal digits a byte.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::span<const std::byte> bytes);

// `byte_count` bytes of the OS random source (random.h) as 2 * byte_count digits.
std::string random_hex(std::size_t byte_count);

}  // namespace vorel::platform
