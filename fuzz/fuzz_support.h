// Small helpers shared by the harnesses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/tcp.h"

namespace vorel::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Building and comparing JSON trees recurses; the harnesses keep their own checks to
// shallow texts (the code under test must cope with any depth).
inline bool shallow(std::string_view text) {
  return std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{') < 200;
}

// Sends all the bytes, or as many as the peer takes.
inline void send_all(platform::TcpStream& stream, std::string_view text) {
  auto bytes = std::as_bytes(std::span(text));
  while (!bytes.empty()) {
    auto sent = stream.send_some(bytes);
    if (!sent || *sent == 0) return;
    bytes = bytes.subspan(*sent);
  }
}

// A property of the code under test does not hold: says which, and aborts so that
// libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);

// A folder of this process's own, on a memory file system when there is one (the code
// under test flushes files to disk), removed when the process exits.
const std::filesystem::path& scratch_dir();

// Replaces the file's content with the bytes, plainly (no flush, no rename).
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vorel::fuzz
