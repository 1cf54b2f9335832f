#include "mcp/design_tool_answers.h"

#include <algorithm>

namespace vorel::engine_program {

namespace {

// Room kept for the cut keys beyond their size when nothing fits: their numbers (an offset,
// a count) may have a few more digits once items are in.
constexpr std::size_t kCutSlack = 32;

// What the keys of `extra` add to an answer's text: `,"a":1,"b":2` for {"a":1,"b":2}.
std::size_t added_bytes(const Json& extra) { return extra.empty() ? 0 : json_text(extra).size() - 1; }

Json with_cut(Json answer, const std::string& key, std::span<const Json> items, std::size_t shown, const Json& cut_keys) {
  Json list = Json::array();
  for (std::size_t i = 0; i < shown; ++i) list.push_back(items[i]);
  answer[key] = std::move(list);
  for (const auto& [name, value] : cut_keys.items()) answer[name] = value;
  return answer;
}

}  // namespace

Json fit_list(Json answer, const std::string& key, std::span<const Json> items, std::size_t budget, bool more_after,
              const CutKeys& cut) {
  answer[key] = Json::array();
  const std::size_t base = json_text(answer).size();
  std::vector<std::size_t> sizes;  // of the items looked at, as they stand in the list
  auto size_of = [&](std::size_t i) {
    while (sizes.size() <= i) sizes.push_back(json_text(items[sizes.size()]).size() + (sizes.empty() ? 0 : 1));
    return sizes[i];
  };
  const std::size_t reserve = items.empty() && !more_after ? 0 : added_bytes(cut(0, items.empty() ? 0 : size_of(0))) + kCutSlack;

  std::size_t shown = 0, used = base;
  while (shown < items.size()) {
    const bool last = shown + 1 == items.size();
    const std::size_t needs = used + size_of(shown) + (last && !more_after ? 0 : reserve);
    if (needs > budget) break;
    used += size_of(shown);
    ++shown;
  }
  if (shown == items.size() && !more_after) return with_cut(std::move(answer), key, items, shown, Json::object());

  // Should the cut keys come out longer than reserved, items go until the answer fits.
  for (;;) {
    const std::size_t needed = shown < items.size() ? base + size_of(shown) + reserve : 0;
    Json fitted = with_cut(answer, key, items, shown, cut(shown, needed));
    if (shown == 0 || json_text(fitted).size() <= budget) return fitted;
    --shown;
  }
}

Json element_with(const Json& element, std::span<const std::string> fields) {
  Json shaped = Json::object();
  for (const auto& [key, value] : element.items()) {
    if (key == "id" || std::find(fields.begin(), fields.end(), key) != fields.end()) shaped[key] = value;
  }
  return shaped;
}

Json changed_element_answer(const Json& version, const Json& element, std::size_t budget) {
  Json answer = {{"version", version}, {"element", element}};
  if (json_text(answer).size() <= budget || !element.contains("text")) return answer;
  const std::size_t bytes = element["text"].get_ref<const std::string&>().size();
  answer["element"].erase("text");
  answer["note"] = "The element's text (" + std::to_string(bytes) +
                   " bytes) is left out of this answer to keep it short; get_design with element_ids [" +
                   json_text(element["id"]) + "] and fields [\"text\"] reads it (with max_bytes for a long one).";
  return answer;
}

}  // namespace vorel::engine_program
