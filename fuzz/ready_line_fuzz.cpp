// Arbitrary bytes as the engine's output stream: cut into lines as the pumps cut it, in
// pieces whose sizes come from the input, and each line tried as the ready line. The lines
// must not depend on where the stream was cut, and a ready line's port must be the one it
// names.
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/line_splitter.h"
#include "engine/ready_line.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> split(std::span<const std::byte> bytes, std::size_t piece) {
  vorel::engine::LineSplitter splitter;
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const auto n = std::min(piece, bytes.size());
    for (auto& line : splitter.feed(bytes.first(n))) lines.push_back(std::move(line));
    bytes = bytes.subspan(n);
  }
  if (auto last = splitter.finish()) lines.push_back(std::move(*last));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const auto bytes = std::as_bytes(std::span(data + 1, size - 1));

  const auto lines = split(bytes, piece);
  if (lines != split(bytes, bytes.size() + 1)) fail("the lines depend on how the stream was cut");
  for (const auto& line : lines) {
    if (line.find('\n') != std::string::npos) fail("a line holds a line feed");
    auto port = vorel::engine::parse_ready_line(line);
    if (!port) continue;
    if (*port == 0) fail("a ready line gave port 0");
    const auto at = line.find("VOREL_READY ");
    if (at == std::string::npos) fail("a line without VOREL_READY gave a port");
    std::string_view digits(line);
    digits.remove_prefix(at + 12);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || value != *port) fail("the port is not the one the line names");
  }
  return 0;
}
