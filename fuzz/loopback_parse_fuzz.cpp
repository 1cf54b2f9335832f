// Arbitrary bytes as an engine's answer. Beyond not crashing, the parser keeps its promises:
// either a response whose body is no longer than what arrived, or the one "not HTTP" text.
#include "fuzz_support.h"
#include "http/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto raw = vorel::fuzz::as_text(data, size);
  auto parsed = vorel::http::parse_response(raw);
  if (parsed ? parsed->body.size() > raw.size() : parsed.error() != vorel::http::kNotHttp)
    vorel::fuzz::fail("parse_response broke its contract");
  return 0;
}
