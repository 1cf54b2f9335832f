/*
 * Answers get_selection by joining what the editor views reported as selected with the designs as
 * stored now. SelectionTools::call walks the current selections, reads each design once, and has
 * selection_json describe the elements that still exist. One Room is shared by all views of a call
 * and counts the bytes used. Once it is full, elements are given by id, then only counted, and
 * further views are only counted.
 */
#include "mcp/selection_tools.h"

#include <unordered_map>

#include "json/read.h"
#include "mcp/tool_results.h"

namespace vorel::engine_program {

namespace {

constexpr std::size_t kExcerptBytes = 80;
// Room kept in the answer for the keys around the selections and the note on what was cut.
constexpr std::size_t kAnswerReserve = 1024;

// What the model needs to recognise an element and act on it: never a whole text or image.
Json element_summary(const Json& element) {
  // The element is const, so operator[] needs each key to be there. That is why fill, text and src
  // are read only for the types tested below.
  const std::string& type = element["type"].get_ref<const std::string&>();
  Json summary = {{"id", element["id"]},       {"type", type},
                  {"x", element["x"]},         {"y", element["y"]},
                  {"width", element["width"]}, {"height", element["height"]},
                  {"rotation", element["rotation"]}};
  if (type != "line" && type != "image") summary["fill"] = element["fill"];
  if (element["stroke"] != "none") summary["stroke"] = element["stroke"];
  if (type == "text") summary["text"] = json::excerpt(element["text"].get_ref<const std::string&>(), kExcerptBytes);
  if (type == "image") summary["src"] = json::excerpt(element["src"].get_ref<const std::string&>(), kExcerptBytes);
  summary["version"] = element["version"];
  return summary;
}

// more_element_ids and left_out are not required, because selection_json writes them only when
// some element could not be described.
Json output_schema() {
  Json string = {{"type", "string"}};
  Json selection = {
      {"type", "object"},
      {"properties",
       {{"design_id", {{"type", "string"}, {"description", "the design the view shows"}}},
        {"design_name", {{"type", "string"}, {"description", "its name"}}},
        {"view", {{"type", "string"}, {"description", "the editor view's id"}}},
        {"reported_at", {{"type", "string"}, {"description", "when the view last reported it, UTC"}}},
        {"elements",
         {{"type", "array"},
          {"items", {{"type", "object"}}},
          {"description", "the selected elements, in the order the view gave them: id, type, x, y, width, height, rotation, fill, "
                          "stroke, a text's first 80 bytes, an image's src, version"}}},
        {"more_element_ids", {{"type", "array"}, {"items", string}, {"description", "selected, left out of elements for room"}}},
        {"left_out", {{"type", "integer"}, {"description", "selected elements not even listed, for room"}}}}},
      {"required", Json::array({"design_id", "design_name", "view", "reported_at", "elements"})}};
  return {{"type", "object"},
          {"properties",
           {{"selections", {{"type", "array"}, {"items", selection}, {"description", "newest first"}}},
            {"summary", {{"type", "string"}, {"description", "the same in words"}}}}},
          {"required", Json::array({"selections", "summary"})}};
}

// Keeps what is added to an answer under the budget.
class Room {
 public:
  // Charges the value's JSON text plus one byte for the comma after it. With the 32 KiB the tool's
  // description promises, 32,768 - 1,024 = 31,744 bytes can be handed out. A refused value costs
  // nothing, so something smaller, such as a bare id, may still fit afterwards.
  bool take(const Json& value) {
    const std::size_t size = json_text(value).size() + 1;
    if (used_ + size > kAnswerBudget - kAnswerReserve) return false;
    used_ += size;
    return true;
  }
  // Set by selection_json and not by take(), and never cleared, so one view running out of room
  // also stops descriptions for the views after it.
  bool full = false;

 private:
  std::size_t used_ = 0;
};

// One view's selection as the answer shows it; nothing when none of its elements is left in
// the design.
std::optional<Json> selection_json(const ViewSelection& selection, const Json& design, Room& room) {
  // Keys and pointers refer into design itself, which spares copying elements but means design
  // must not change while the map or chosen is in use.
  std::unordered_map<std::string_view, const Json*> by_id;
  for (const Json& element : design["elements"]) by_id.emplace(element["id"].get_ref<const std::string&>(), &element);
  std::vector<const Json*> chosen;
  // Walking the reported ids, not the design's elements, keeps the view's order. Ids of elements
  // deleted since the report are passed over.
  for (const auto& id : selection.element_ids)
    if (auto found = by_id.find(id); found != by_id.end()) chosen.push_back(found->second);
  // Returning before anything is charged means that a view with nothing left to show uses no room.
  if (chosen.empty()) return std::nullopt;
  Json entry = {{"design_id", selection.design_id},
                {"design_name", design["name"]},
                {"view", selection.client},
                {"reported_at", selection.reported_at},
                {"elements", Json::array()}};
  // The entry is charged with its elements still empty. If even that does not fit, the loop below
  // is skipped and the view is returned with ids or a count alone.
  room.full = room.full || !room.take(entry);
  std::size_t at = 0;
  for (; at < chosen.size() && !room.full; ++at) {
    Json summary = element_summary(*chosen[at]);
    if (!room.take(summary)) {
      room.full = true;
      // Leaving by break skips the ++at, so the refused element is the first one listed by id
      // below.
      break;
    }
    entry["elements"].push_back(std::move(summary));
  }
  // Say 10 elements were chosen and the seventh did not fit: at is 6, and six are described. If
  // three more ids fit, at ends at 9 and left_out is 1. When all the ids fit, left_out is written
  // as 0.
  if (at < chosen.size()) {
    Json more = Json::array();
    for (; at < chosen.size() && room.take((*chosen[at])["id"]); ++at) more.push_back((*chosen[at])["id"]);
    entry["more_element_ids"] = std::move(more);
    entry["left_out"] = chosen.size() - at;
  }
  return entry;
}

}  // namespace

// The 32 KiB here and in the summary of call() is plain text, not worked out from kAnswerBudget,
// so a change to that constant needs both sentences changed.
Json SelectionTools::descriptions() const {
  return Json::array({
      {{"name", "get_selection"},
       {"title", "What the person selected"},
       {"description",
        "Tells what the person has selected in the Vorel editor right now, in each open editor view (of one "
        "design when design_id is given), newest first: the design, and the selected elements' ids with their "
        "type, box, colours, a text's first words and version, to act on \"what I picked\" with update_element. "
        "An empty list means that nothing is selected or no editor is open. The answer stays under 32 KiB: "
        "past that, elements are listed by id alone, then only counted."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"design_id",
            {{"type", "string"},
             {"pattern", "^[a-z0-9-]{1,64}$"},
             {"description", "only the views of this design (its id: 1 to 64 characters of a-z, 0-9 and -)"}}}}},
         {"additionalProperties", false}}},
       {"outputSchema", output_schema()},
       {"annotations", read_only_tool_annotations()}},
  });
}

std::optional<Json> SelectionTools::call(const std::string& name, const Json& arguments) {
  if (name != "get_selection") return std::nullopt;
  if (auto unknown = unknown_argument(arguments, {"design_id"})) return tool_failure(*unknown);
  // Left empty when no design_id is given, which asks for the views of all designs.
  std::optional<std::string> design_id;
  if (arguments.contains("design_id")) {
    if (!arguments["design_id"].is_string() || !is_valid_design_id(arguments["design_id"].get_ref<const std::string&>()))
      return tool_failure("design_id must be a design's id: 1 to 64 characters of a-z, 0-9 and -");
    design_id = arguments["design_id"].get<std::string>();
  }
  Json selections = Json::array();
  Room room;
  std::size_t views_left_out = 0;
  // A design that could not be read is stored as an empty optional, so further views of it do not
  // read it again.
  std::unordered_map<std::string, std::optional<Json>> designs;  // each read once
  for (const auto& selection : selections_.current(design_id)) {
    auto known = designs.find(selection.design_id);
    if (known == designs.end()) {
      auto design = store_.get(selection.design_id);
      // A design deleted by any route takes its selections with it.
      if (!design && design.error().kind == DesignError::Kind::NotFound) selections_.drop_design(selection.design_id);
      known = designs.emplace(selection.design_id, design ? std::optional<Json>(std::move(*design)) : std::nullopt).first;
    }
    if (!known->second) continue;
    // Tested after the design lookup, so that selections of deleted designs are still dropped, and
    // not counted as left out, when the room is used up.
    if (room.full) {
      ++views_left_out;
      continue;
    }
    if (auto entry = selection_json(selection, *known->second, room)) selections.push_back(std::move(*entry));
  }
  std::size_t elements = 0;
  // Counts described elements only; those listed by id or merely counted are covered by the
  // sentence added when the room is full.
  for (const Json& entry : selections) elements += entry["elements"].size();
  std::string summary = selections.empty() ? "Nothing is selected, or no editor view is open."
                                           : std::to_string(selections.size()) + " editor view(s) with a selection; " +
                                                 std::to_string(elements) + " element(s) described.";
  if (room.full)
    summary += " Some selected elements are left out to keep this answer under 32 KiB" +
               std::string(views_left_out ? " (and " + std::to_string(views_left_out) + " view(s))" : "") +
               "; get_design shows every element.";
  // selections is moved here, so the summary, which reads its size, has to be finished first.
  return tool_success({{"selections", std::move(selections)}, {"summary", summary}});
}

}  // namespace vorel::engine_program
