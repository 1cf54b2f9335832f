// Arbitrary bytes as an engine's answer. Beyond not crashing, the parser keeps its promises:
// either a response whose body is no longer than what arrived, or the one "not HTTP" text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto parsed = vorel::http::parse_response(raw);
  if (parsed ? parsed->body.size() > raw.size() : parsed.error() != vorel::http::kNotHttp)
    __builtin_trap();
  return 0;
}
