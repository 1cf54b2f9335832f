/*
 * Turns page texts into typed requests and shell values into JSON and JavaScript. Incoming text
 * goes through parse_object, which also records repeated member names; each recognizer then
 * refuses repeats of the members it reads, compares the tag and extracts the rest. Outgoing values
 * are built as ordered JSON with the tag first, written on one line by compact, and then wrapped
 * in a script by a separate call. Nothing is kept between calls, so a text tried by several
 * recognizers is parsed again by each.
 */
#include "shell/page/page_messages.h"

#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "json/read.h"

namespace vorel::shell {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ParsedObject {
  Json value;
  std::set<std::string> repeated_keys;  // member names that came more than once
};

// One JSON object, noting which of its own members were repeated (the parser would
// otherwise keep one of them silently).
std::optional<ParsedObject> parse_object(std::string_view text) {
  if (!json::check_json(text)) return std::nullopt;  // bounded nesting before a tree is built
  ParsedObject parsed;
  std::set<std::string> seen;
  // The parser calls this while it builds the tree. Depth 1 means a key of the outermost object,
  // so {"t":"hello","x":{"t":1}} counts "t" once, while {"t":"hello","t":"busy"} records it as
  // repeated.
  auto note_keys = [&](int depth, Json::parse_event_t event, Json& key) {
    if (event == Json::parse_event_t::key && depth == 1 && key.is_string()) {
      auto name = key.get<std::string>();
      if (!seen.insert(name).second) parsed.repeated_keys.insert(name);
    }
    // True tells the parser to keep the element; false would drop it from the tree.
    return true;
  };
  // With exceptions off, malformed text gives a discarded value, which fails the is_object test
  // below just as an array or a bare number does.
  parsed.value = Json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
  if (!parsed.value.is_object()) return std::nullopt;
  return parsed;
}

// Callers name just the members they read, so a repeated member that is ignored anyway does not
// spoil a message.
bool repeats_any(const ParsedObject& parsed, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (parsed.repeated_keys.contains(std::string(name))) return true;
  return false;
}

// An absent member is fine; a present one must be a string.
bool optional_string(const Json& object, const char* name, std::optional<std::string>& out) {
  auto found = object.find(name);
  if (found == object.end()) return true;
  // A JSON null counts as present and not a string, so "start":null makes the whole request
  // invalid.
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Takes whole numbers from 0 to 4294967295: 7 passes, while -1, 4294967296, 7.0 (a floating-point
// number to the parser) and "7" give nothing.
std::optional<uint32_t> u32_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Unsigned values are read as 64 bits without a sign and compared before the cast; casting first
  // would turn 4294967296 into 0.
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
  }
  auto value = found->get<int64_t>();
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Nothing for a missing or non-string tag. An empty optional is unequal to any text, so callers
// can compare the result directly with the tag they want.
std::optional<std::string> tag_of(const Json& object) {
  auto found = object.find("t");
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string compact(const OrderedJson& value) {
  // Texts are UTF-8 already; replacing what is not keeps a bad path from becoming a throw.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The ordered type keeps members as they were added, so "t" comes first and the others follow in
// the order of the assignments.
OrderedJson tagged(const char* tag) { return OrderedJson{{"t", tag}}; }

// Picks the branch at compile time from the type held in the variant. An alternative without a
// branch of its own falls to the last else and is sent as "clear", so a new state needs its branch
// added here.
OrderedJson ui_out_value(const UiOut& state) {
  using namespace ui_out;
  return std::visit(
      [](const auto& s) -> OrderedJson {
        using S = std::decay_t<decltype(s)>;
        OrderedJson out;
        if constexpr (std::is_same_v<S, Available>) { out = tagged("available"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, Ready>) { out = tagged("ready"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, Critical>) {
          out = tagged("critical");
          out["version"] = s.version;
          out["seconds"] = s.seconds;
        }
        else if constexpr (std::is_same_v<S, Updating>) out = tagged("updating");
        else if constexpr (std::is_same_v<S, Updated>) { out = tagged("updated"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, Move>) { out = tagged("move"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, Manual>) {
          out = tagged("manual");
          out["version"] = s.version;
          out["url"] = s.url;
        }
        else if constexpr (std::is_same_v<S, WebReady>) { out = tagged("web-ready"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, Downloading>) { out = tagged("downloading"); out["version"] = s.version; }
        else if constexpr (std::is_same_v<S, UpToDate>) out = tagged("up-to-date");
        else if constexpr (std::is_same_v<S, Failed>) { out = tagged("failed"); out["error"] = s.error; }
        else out = tagged("clear");
        return out;
      },
      state);
}

}  // namespace

// For {"t":"choose-folder","id":7} the result has id 7, an empty prompt and no start. The tag is
// compared before the id is read, so messages of other kinds leave early.
std::optional<PickIn> parse_pick_in(std::string_view text) {
  auto parsed = parse_object(text);
  if (!parsed || repeats_any(*parsed, {"t", "id", "prompt", "start"})) return std::nullopt;
  const Json& object = parsed->value;
  if (tag_of(object) != "choose-folder") return std::nullopt;
  auto id = u32_member(object, "id");
  if (!id) return std::nullopt;
  PickIn request{*id, "", std::nullopt};
  std::optional<std::string> prompt;
  if (!optional_string(object, "prompt", prompt) || !optional_string(object, "start", request.start))
    return std::nullopt;
  request.prompt = prompt.value_or("");
  return request;
}

std::optional<UiIn> parse_ui_in(std::string_view text) {
  // The position in this list is cast straight to UiIn, "later" becoming value 3, so the order
  // must match the enumerators' values and a new tag needs the same place in both.
  static constexpr std::array<std::string_view, 7> kTags = {"hello", "update", "restart", "later",
                                                            "idle",  "busy",   "check"};
  auto parsed = parse_object(text);
  if (!parsed || repeats_any(*parsed, {"t"})) return std::nullopt;
  auto tag = tag_of(parsed->value);
  if (!tag) return std::nullopt;
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (*tag == kTags[i]) return static_cast<UiIn>(i);
  // A well-formed message with an unknown tag ends here, with the same result as a malformed one.
  return std::nullopt;
}

bool is_show_downloads(std::string_view text) {
  auto parsed = parse_object(text);
  return parsed && !repeats_any(*parsed, {"t"}) && tag_of(parsed->value) == "show-downloads";
}

bool is_show_crashes(std::string_view text) {
  auto parsed = parse_object(text);
  return parsed && !repeats_any(*parsed, {"t"}) && tag_of(parsed->value) == "show-crashes";
}

std::string folder_answer_json(uint32_t id, const std::optional<std::string>& path) {
  OrderedJson message = tagged("folder");
  message["id"] = id;
  // Without a path the member is still written, as null, so the page can tell an answer without a
  // folder by its value.
  message["path"] = path ? OrderedJson(*path) : OrderedJson(nullptr);
  return compact(message);
}

std::string ui_out_json(const UiOut& state) { return compact(ui_out_value(state)); }

std::string crash_report_json(std::string_view program, std::string_view file, std::size_t count) {
  OrderedJson message = tagged("crash-report");
  message["program"] = std::string(program);
  message["file"] = std::string(file);
  message["count"] = count;
  return compact(message);
}

// The JSON is pasted in as a JavaScript expression, not as a quoted string, so the page receives
// an object in the event's detail. The argument must therefore be one complete JSON value.
std::string folder_answer_script(std::string_view message_json) {
  return "(function(m){window.dispatchEvent(new CustomEvent('vorel-shell',{detail:m}));})(" +
         std::string(message_json) + ");";
}

// The state is stored before the event is dispatched, so a listener that reads the global during
// the event already finds the new one.
std::string update_state_script(std::string_view message_json) {
  return "(function(m){window.__vorelShellLast=m;window.dispatchEvent(new "
         "CustomEvent('vorel-shell',{detail:m}));})(" +
         std::string(message_json) + ");";
}

}  // namespace vorel::shell
