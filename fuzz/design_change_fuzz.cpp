// Arbitrary bytes as what reaches the engine's design store from outside: the body of a
// change batch (from a page or an AI app), and a design file in the data folder. Neither may
// crash the engine. A refused batch leaves the design as it was; an accepted one leaves
// elements that read back exactly as stored. A file the store reads as a design is written
// back by a change as the same design.
#include <string>
#include <unordered_set>

#include "designs/design_elements.h"
#include "designs/design_ops.h"
#include "designs/designs.h"
#include "designs/groups.h"
#include "fuzz_support.h"
#include "json/read.h"

using vorel::engine_program::Json;
namespace engine = vorel::engine_program;

namespace {

const Json& base_design() {
  static const Json design = Json::parse(R"({"schema":2,"id":"fuzz","name":"Base","width":800,"height":600,
    "background":"#ffffff","createdAt":"2024-01-01T00:00:00.000Z","modifiedAt":"2024-01-01T00:00:00.000Z",
    "version":7,"guides":{"x":[400],"y":[]},"elements":[
    {"id":"r","type":"rect","x":0,"y":0,"width":100,"height":100,"rotation":0,"opacity":1,"fill":"#4f7cff",
     "stroke":"none","strokeWidth":0,"radius":0,"hidden":false,"locked":false,"name":"","parent":"g","version":1},
    {"id":"t","type":"text","x":10,"y":20,"width":300,"height":60,"rotation":0,"opacity":1,"fill":"#111111",
     "stroke":"none","strokeWidth":0,"font":{"family":"sans-serif","size":48,"weight":400,"style":"normal",
     "align":"left"},"lineHeight":1.2,"letterSpacing":0,"text":"Hi","hidden":false,"locked":true,"name":"Title","parent":"g","version":3},
    {"id":"g","type":"group","x":0,"y":0,"width":310,"height":100,"rotation":0,"opacity":1,"fill":"none",
     "stroke":"none","strokeWidth":0,"hidden":false,"locked":false,"name":"","version":1},
    {"id":"i","type":"image","x":0,"y":0,"width":800,"height":600,"rotation":0,"opacity":1,"fill":"none",
     "stroke":"none","strokeWidth":0,"src":"asset:photos/a.png","fit":"contain","crop":{"x":0,"y":0,"width":1,"height":1},"hidden":true,"locked":false,"name":"","version":2}]})");
  return design;
}

// Every element as stored reads back as itself, ids are unique, and groups hold.
void check_elements(const Json& design, const char* what) {
  using vorel::fuzz::fail;
  if (!design["elements"].is_array() || design["elements"].size() > engine::kMaxElements)
    fail(std::string(what) + ": elements are not a list within the limit");
  std::unordered_set<std::string> ids;
  for (const auto& element : design["elements"]) {
    auto again = engine::stored_element(element);
    if (!again || *again != element) fail(std::string(what) + ": an element does not read back as stored");
    if (!element.contains("id") || !ids.insert(element["id"].get<std::string>()).second)
      fail(std::string(what) + ": element ids are missing or repeated");
  }
  if (engine::group_error(design["elements"])) fail(std::string(what) + ": groups are broken");
  (void)engine::json_text(design);
}

void fuzz_batch(std::string_view text) {
  using vorel::fuzz::fail;
  auto body = vorel::json::read_ordered_json(text);
  if (!body) return;
  auto batch = engine::parse_change_batch(*body);
  if (!batch) return;
  Json design = base_design();
  auto applied = engine::apply_change_batch(design, *batch);
  if (!applied) {
    if (design != base_design()) fail("a refused batch changed the design");
    return;
  }
  if (design["version"] != base_design()["version"].get<long long>() + 1) fail("an accepted batch did not count once");
  check_elements(design, "after a batch");
  (void)engine::json_text(applied->event);
  (void)engine::json_text(applied->answer);
}

void fuzz_file(std::string_view text) {
  using vorel::fuzz::fail;
  static engine::DesignStore store(vorel::fuzz::scratch_dir() / "designs");
  std::filesystem::create_directories(vorel::fuzz::scratch_dir() / "designs");
  vorel::fuzz::write_bytes(vorel::fuzz::scratch_dir() / "designs" / "fuzz.json", text);
  auto read = store.get("fuzz");
  if (!read) return;
  check_elements(*read, "a file read");
  auto changed = store.change("fuzz", {"fuzz", Json::array({{{"op", "design"}, {"set", Json::object()}}})});
  if (!changed) fail("a design that reads cannot be written back: " + changed.error().message);
  auto again = store.get("fuzz");
  if (!again) fail("a design written back does not read: " + again.error().message);
  Json before = std::move(*read);
  for (auto* design : {&before, &*again}) {
    design->erase("version");
    design->erase("modifiedAt");
  }
  if (before != *again) fail("a design written back reads differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = vorel::fuzz::as_text(data, size);
  fuzz_batch(text);
  fuzz_file(text);
  return 0;
}
