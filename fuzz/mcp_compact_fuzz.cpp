// Arbitrary bytes as an engine's answer body, compacted for the AI app. What comes out must
// be one JSON value meaning exactly what came in, with no white space left between tokens,
// and compacting it again must change nothing.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mcp_stdio/json_text.h"

using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  const auto text = vorel::fuzz::as_text(data, size);
  auto compact = vorel::mcp_stdio::compact_json(text);
  if (!compact) {
    if (compact.error().find(" at line ") == std::string::npos)
      fail("a compaction error does not say where");
    return 0;
  }
  if (compact->size() > text.size()) fail("compaction made the text longer");
  auto again = vorel::mcp_stdio::compact_json(*compact);
  if (!again || *again != *compact) fail("compacting a compact text changed it");
  if (vorel::fuzz::shallow(text)) {
    Json before = Json::parse(text, nullptr, false);
    Json after = Json::parse(*compact, nullptr, false);
    if (before.is_discarded() || after.is_discarded()) fail("compacted text does not parse");
    if (before != after) fail("compaction changed the value");
  }
  return 0;
}
