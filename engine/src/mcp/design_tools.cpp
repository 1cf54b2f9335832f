/*
 * Answers calls to the design tools: DesignTools::call finds the tool's entry, refuses arguments
 * its schema does not name, and hands the rest to the method for that name. The argument readers
 * at the top turn JSON into checked values or a sentence saying the rule that was broken. Reading
 * tools shape a list of items and pass it to fit_list with a callback that says how to go on when
 * the list is cut. Element tools build one op and take the same parse_change_batch and store
 * change path as apply_changes. Refusals are tool results, not protocol errors.
 */
#include "mcp/design_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "designs/design_elements.h"
#include "mcp/design_tool_answers.h"
#include "mcp/design_tool_schemas.h"
#include "mcp/tool_results.h"

namespace vorel::engine_program {

namespace {

// ---- Arguments ----

// An argument as given; null counts as left out, since some clients send null for every
// optional argument they do not use.
const Json* given(const Json& arguments, const char* key) {
  // The pointer leads into `arguments` itself, so it holds only as long as that object lives and
  // is not changed.
  auto found = arguments.find(key);
  return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

// For required arguments: one left out, null or of another type gets the same refusal. An empty
// string passes here, so what the text may hold is for the code that receives it to judge.
std::expected<std::string, std::string> string_argument(const Json& arguments, const char* key) {
  const Json* value = given(arguments, key);
  if (!value || !value->is_string()) return std::unexpected(std::string(key) + " must be a string");
  return value->get<std::string>();
}

// A whole number from `low` to `high` (5.0 counts as 5); nothing when left out.
std::expected<std::optional<long long>, std::string> whole_argument(const Json& arguments, const char* key, long long low,
                                                                    long long high) {
  const Json* value = given(arguments, key);
  if (!value) return std::nullopt;
  // Worded before the checks so that every refusal below names the full range.
  const std::string rule = std::string(key) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  if (!value->is_number()) return std::unexpected(rule);
  const double number = value->get<double>();
  // These checks must come before the cast: turning an infinite or far too large double into a
  // long long is undefined behaviour. 5.5 is refused because its floor is 5.
  if (!std::isfinite(number) || number != std::floor(number) || number < static_cast<double>(low) ||
      number > static_cast<double>(high))
    return std::unexpected(rule);
  return static_cast<long long>(number);
}

// Left out, max_bytes becomes kAnswerBudget; given, it must lie between kMinAnswerBytes and
// kMaxAnswerBytes, otherwise the call is refused rather than clamped.
std::expected<std::size_t, std::string> budget_argument(const Json& arguments) {
  auto asked = whole_argument(arguments, "max_bytes", kMinAnswerBytes, kMaxAnswerBytes);
  if (!asked) return std::unexpected(asked.error());
  return static_cast<std::size_t>(asked->value_or(kAnswerBudget));
}

// A list of 1 to `most` strings that each pass `valid`, without repeats; nothing when left out.
std::expected<std::optional<std::vector<std::string>>, std::string> string_list_argument(
    const Json& arguments, const char* key, std::size_t most, bool (*valid)(std::string_view), const std::string& rule) {
  const Json* value = given(arguments, key);
  if (!value) return std::nullopt;
  const std::string shape = std::string(key) + " must be a list of 1 to " + std::to_string(most) + " " + rule;
  // The length is checked before repeats are dropped, so 101 copies of one id are refused where
  // 100 is the most. An empty list is refused too, and does not count as left out.
  if (!value->is_array() || value->empty() || value->size() > most) return std::unexpected(shape);
  std::vector<std::string> list;
  for (const auto& item : *value) {
    if (!item.is_string() || !valid(item.get_ref<const std::string&>())) return std::unexpected(shape);
    // Keeps the first of each repeat and the order given: a, b, a becomes a, b. get_design relies
    // on this to match its items to the ids one for one. The linear search stays cheap because
    // `most` bounds the list.
    if (std::find(list.begin(), list.end(), item.get_ref<const std::string&>()) == list.end()) list.push_back(item);
  }
  return list;
}

bool is_element_key(std::string_view key) {
  return std::find(std::begin(kElementKeys), std::end(kElementKeys), key) != std::end(kElementKeys);
}

std::vector<std::string> keys_of(std::span<const char* const> keys) { return {keys.begin(), keys.end()}; }

// ---- Answers ----

Json design_head(const Json& design) {
  // elementCount is the size of the whole design, however few elements the answer goes on to show.
  return {{"id", design["id"]},
          {"name", design["name"]},
          {"width", design["width"]},
          {"height", design["height"]},
          {"background", design["background"]},
          {"version", design["version"]},
          {"elementCount", design["elements"].size()}};
}

// Shaped items from `from`, up to `end` or until they surely overflow `budget`: the rest
// could not go into the answer anyway.
std::vector<Json> shaped_range(const Json& elements, std::size_t from, std::size_t end, const std::vector<std::string>& fields,
                               std::size_t budget) {
  std::vector<Json> items;
  std::size_t bytes = 0;
  // The budget is tested before an item is added, so the item that crosses it is still kept and a
  // range that is not empty gives at least one. With a budget of 8192 and items of 5000 bytes, two
  // are shaped: 5000 goes on, 10000 stops. Empty `fields` means whole elements.
  for (std::size_t i = from; i < end && bytes <= budget; ++i) {
    items.push_back(fields.empty() ? elements[i] : element_with(elements[i], fields));
    bytes += json_text(items.back()).size();
  }
  return items;
}

// What max_bytes would take an answer of `needed` bytes, on a whole KiB with room to spare.
std::size_t budget_for(std::size_t needed) {
  // Adds 1 KiB, then rounds up to a whole KiB: 9000 gives 11047 / 1024 = 10, so 10240. The clamp
  // keeps the result a value budget_argument accepts, which matters because clients send it back
  // as max_bytes.
  const std::size_t wanted = (needed + 1024 + 1023) / 1024 * 1024;
  return std::clamp(wanted, kMinAnswerBytes, kMaxAnswerBytes);
}

// The note of an answer cut before its first item: with it, the answer would be too long.
std::string too_long_note(const std::string& what, std::size_t needed) {
  return "With " + what + " this answer would be " + std::to_string(needed) +
         " bytes, more than it may hold: call again with the arguments in next (a larger max_bytes), or with "
         "fields that leave out text.";
}

std::string ids_text(std::span<const std::string> ids, std::size_t most) {
  std::string text;
  // Each id is written as JSON text, in quotes. Seven ids with `most` 5 give five ids and "and 2
  // more".
  for (std::size_t i = 0; i < ids.size() && i < most; ++i) text += (i ? ", " : "") + json_text(ids[i]);
  if (ids.size() > most) text += " and " + std::to_string(ids.size() - most) + " more";
  return text;
}

// The element tools: arguments in, one op out, applied through the store's change path as
// client "mcp" so that open views of the design see the change.
std::expected<Json, std::string> element_op(const std::string& name, const Json& arguments) {
  // Only the outer shape is checked here; the keys inside `element` or `set` go on untouched to
  // parse_change_batch.
  if (name == "add_element") {
    const Json* element = given(arguments, "element");
    if (!element || !element->is_object()) return std::unexpected("element must be an object with at least type");
    return Json{{"op", "add"}, {"element", *element}};
  }
  if (name == "set_background") {
    const Json* color = given(arguments, "color");
    if (!color) return std::unexpected("color must be a colour such as \"#ffcc00\"");
    return Json{{"op", "design"}, {"set", {{"background", *color}}}};
  }
  // Reached by the tools that name an existing element. Every name but remove_element becomes an
  // update, and only update_element fills in `set`, so a new element tool needs its own branch
  // above.
  auto element_id = string_argument(arguments, "element_id");
  if (!element_id) return std::unexpected(element_id.error());
  Json op = {{"op", name == "remove_element" ? "remove" : "update"}, {"id", *element_id}};
  if (name == "update_element") {
    const Json* set = given(arguments, "set");
    if (!set || !set->is_object()) return std::unexpected("set must be an object of the keys to change");
    op["set"] = *set;
  }
  // Passed on as given, and the key is absent when the caller left it out. Adding an element and
  // setting the background return earlier, so their ops carry no version.
  if (const Json* version = given(arguments, "version")) op["version"] = *version;
  return op;
}

}  // namespace

// The store and the photo search are held by reference and must outlive this object. The
// descriptions are built once, and call() checks arguments against the same entries that clients
// are shown.
DesignTools::DesignTools(DesignStore& store, const PhotoSearch& photos)
    : store_(store), photos_(photos), descriptions_(design_tool_descriptions()) {}

Json DesignTools::descriptions() const { return descriptions_; }

std::optional<Json> DesignTools::call(const std::string& name, const Json& arguments) {
  // An empty result means the name is not one of these tools, which lets McpServer::call_tool ask
  // the next tool set. Once the name matches, even a refusal is an answer and ends that search.
  auto tool = std::find_if(descriptions_.begin(), descriptions_.end(), [&](const Json& t) { return t["name"] == name; });
  if (tool == descriptions_.end()) return std::nullopt;
  // Done once for every tool before any of them runs, so the methods below need not look for stray
  // arguments.
  if (auto unknown = unknown_argument_for(arguments, (*tool)["inputSchema"])) return tool_failure(*unknown);

  if (name == "list_designs") return list_designs(arguments);
  if (name == "get_design") return get_design(arguments);
  if (name == "apply_changes") return apply_changes(arguments);
  if (name == "search_photos") return search_photos(arguments);
  if (name == "create_design") {
    auto request = parse_new_design(arguments);
    if (!request) return tool_failure(request.error());
    auto design = store_.create(*request);
    return design ? tool_success(*design) : tool_failure(design.error());
  }
  if (name == "delete_design") {
    auto id = string_argument(arguments, "id");
    if (!id) return tool_failure(id.error());
    auto removed = store_.remove(*id);
    return removed ? tool_success({{"deleted", *id}}) : tool_failure(removed.error().message);
  }
  // Whatever name is left is taken for an element tool, so a tool added to the descriptions
  // without a branch above would land here.
  return call_element_tool(name, arguments);
}

Json DesignTools::list_designs(const Json& arguments) const {
  auto offset = whole_argument(arguments, "offset", 0, 1000000);
  auto limit = whole_argument(arguments, "limit", 1, kMaxDesignsListed);
  auto budget = budget_argument(arguments);
  if (!offset) return tool_failure(offset.error());
  if (!limit) return tool_failure(limit.error());
  if (!budget) return tool_failure(budget.error());
  std::size_t from = static_cast<std::size_t>(offset->value_or(0));
  if (const Json* cursor = given(arguments, "cursor")) {
    // The cursor is the offset in words only this tool reads.
    const std::string rule = "cursor must be the nextCursor of an earlier list_designs answer";
    // Tests whether an offset was given, not its value: offset 0 together with a cursor is refused
    // too.
    if (*offset) return tool_failure("give cursor or offset, not both");
    if (!cursor->is_string()) return tool_failure(rule);
    const auto& text = cursor->get_ref<const std::string&>();
    // At most seven digits and nothing else, so std::stoul below can neither throw nor overflow.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
      return tool_failure(rule);
    from = std::stoul(text);
  }

  auto designs = store_.list();
  if (!designs) return tool_failure(designs.error());
  const std::size_t total = designs->size();
  // A start past the last design gives an empty page, not an error: `end` stops at the total and
  // the loop does not run. With 250 designs, a start of 200 and the default limit, `end` is 250.
  const std::size_t end = std::min(total, from + static_cast<std::size_t>(limit->value_or(kDefaultDesignsListed)));
  std::vector<Json> items;
  for (std::size_t i = from; i < end; ++i) items.push_back(summary_json((*designs)[i]));
  Json answer = {{"designs", Json::array()}, {"total", total}, {"offset", from}};
  // The cursor counts what was really shown, not the limit, so designs cut for length come first
  // on the next page. From 100 with 40 shown of 250, the cursor is "140" and 110 remain.
  return tool_success(fit_list(std::move(answer), "designs", items, *budget, end < total, [&](std::size_t shown, std::size_t) {
    const std::string cursor = std::to_string(from + shown);
    return Json{{"nextCursor", cursor},
                {"note", std::to_string(total - from - shown) + " more designs: call list_designs with cursor \"" + cursor +
                             "\" for the next page."}};
  }));
}

Json DesignTools::get_design(const Json& arguments) const {
  auto id = string_argument(arguments, "id");
  auto ids = string_list_argument(arguments, "element_ids", kMaxElementIdsAsked, is_valid_element_id, "element ids");
  auto offset = whole_argument(arguments, "offset", 0, kMaxElements);
  auto limit = whole_argument(arguments, "limit", 1, kMaxElements);
  auto fields = string_list_argument(arguments, "fields", std::size(kElementKeys), is_element_key,
                                     "element keys (id, type, x, y, width, height, rotation, opacity, fill, stroke, "
                                     "strokeWidth, font, text, src, author, link, version)");
  auto budget = budget_argument(arguments);
  // All arguments are read first, then the earliest error in this order is reported. The pointers
  // lead into the results above, which outlive the loop.
  for (const std::string* error : {id ? nullptr : &id.error(), ids ? nullptr : &ids.error(), offset ? nullptr : &offset.error(),
                                   limit ? nullptr : &limit.error(), fields ? nullptr : &fields.error(),
                                   budget ? nullptr : &budget.error()})
    if (error) return tool_failure(*error);
  if (*ids && (*offset || *limit))
    return tool_failure("give element_ids, or offset and limit, not both: element_ids names the elements to read");

  auto design = store_.get(*id);
  if (!design) return tool_failure(design.error().message);
  const Json& elements = (*design)["elements"];
  // A summary is what a call gets that names no elements, range or fields; max_bytes alone does
  // not change that. Any of the four switches to whole elements or to the fields asked for.
  const bool summary = !*ids && !*offset && !*limit && !*fields;
  const std::vector<std::string> keys = summary ? keys_of(kBoxKeys) : fields->value_or(std::vector<std::string>{});
  Json answer = design_head(*design);

  // The arguments of the call that goes on from `next`, and the note that says so.
  auto cut_keys = [&](const Json& position, std::size_t shown, std::size_t needed, const std::string& rest) {
    // `next` has to be a complete call that a client can send unchanged, so it repeats the id and
    // the keys. After a summary it therefore names the box keys as `fields`, and the following
    // pages keep the same short form. max_bytes is repeated only if the caller gave it.
    Json next = {{"id", *id}};
    next.update(position);
    if (!keys.empty()) next["fields"] = keys;
    if (given(arguments, "max_bytes")) next["max_bytes"] = *budget;
    // Nothing fitted, so the same call would come back empty again. The budget is raised to hold
    // the next element, which lets the client get past it.
    if (shown == 0 && needed > 0) {
      next["max_bytes"] = budget_for(needed);
      return Json{{"next", next}, {"note", too_long_note("the next element", needed)}};
    }
    return Json{{"next", next}, {"note", rest}};
  };

  if (*ids) {
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < elements.size(); ++i) at.emplace(elements[i]["id"], i);
    std::vector<std::string> missing;
    std::vector<Json> items;
    for (const auto& element_id : **ids) {
      // After the first missing id no more elements are shaped, since the answer will be a
      // refusal, but the loop runs on to collect every missing id for the message.
      auto found = at.find(element_id);
      if (found == at.end()) missing.push_back(element_id);
      else if (missing.empty()) items.push_back(keys.empty() ? elements[found->second] : element_with(elements[found->second], keys));
    }
    if (!missing.empty())
      return tool_failure("no element " + ids_text(missing, 5) + " on the design (removed, or never there); get_design "
                          "without element_ids lists the elements there are");
    return tool_success(fit_list(std::move(answer), "elements", items, *budget, false, [&](std::size_t shown, std::size_t needed) {
      // Dropping the first `shown` ids is right only because each id gave exactly one item in the
      // same order; the refusal above for missing ids keeps that true. Five ids with three shown
      // leave the last two.
      std::vector<std::string> rest(ids->value().begin() + static_cast<std::ptrdiff_t>(shown), ids->value().end());
      return cut_keys({{"element_ids", rest}}, shown, needed,
                      std::to_string(rest.size()) + " of the elements asked for are left out to keep the answer short: "
                      "call get_design with the arguments in next for them.");
    }));
  }

  const std::size_t count = elements.size();
  // An offset past the end is pulled back to the element count: offset 50 on 20 elements answers
  // with offset 20 and no elements.
  const std::size_t from = std::min<std::size_t>(count, static_cast<std::size_t>(offset->value_or(0)));
  const std::size_t most = summary ? kSummaryElements : static_cast<std::size_t>(limit->value_or(kMaxElements));
  // For a summary `end` is the whole design, so stopping at kSummaryElements counts as cut: of 250
  // elements 100 are shaped and `next` starts at 100. With a limit, `end` is the end of the range
  // asked for, so reaching it is a full answer.
  const std::size_t end = summary ? count : std::min(count, from + most);
  answer["offset"] = from;
  auto items = shaped_range(elements, from, std::min(end, from + most), keys, *budget);
  // The comparison also holds when shaped_range stopped early at the budget, so elements it never
  // shaped are not passed over in silence.
  return tool_success(fit_list(std::move(answer), "elements", items, *budget, from + items.size() < end,
                               [&](std::size_t shown, std::size_t needed) {
    Json next = {{"offset", from + shown}};
    // Only the rest of the range is asked for next: limit 50 with 20 shown goes on with limit 30.
    if (*limit) next["limit"] = **limit - static_cast<long long>(shown);
    // Both ends are included: from 20 with 5 shown reads 20 to 24. Zero shown is told apart
    // because the subtraction would wrap round at offset 0.
    const std::string range = shown == 0 ? "No elements" : "Elements " + std::to_string(from) + " to " +
                                                               std::to_string(from + shown - 1) + " (bottom first)";
    const std::string rest =
        summary ? "This is a summary. " + range + " of " + std::to_string(count) +
                      " are here, by id, type, box and version. next continues the list; element_ids reads elements "
                      "whole, offset and limit read a range of whole elements, fields picks their keys."
                : range + " of " + std::to_string(count) + " are here: call get_design with the arguments in next for the rest.";
    return cut_keys(next, shown, needed, rest);
  }));
}

Json DesignTools::call_element_tool(const std::string& name, const Json& arguments) {
  auto design_id = string_argument(arguments, "design_id");
  if (!design_id) return tool_failure(design_id.error());
  auto op = element_op(name, arguments);
  if (!op) return tool_failure(op.error());
  // The op is wrapped as a batch of one so that it meets the same parser as the ops of
  // apply_changes.
  auto batch = parse_change_batch({{"client", "mcp"}, {"ops", Json::array({*op})}});
  if (!batch) return tool_failure(batch.error());
  auto changed = store_.change(*design_id, *batch);
  if (!changed) return tool_failure(changed.error().message);
  const Json& version = (*changed)["version"];
  if (name == "remove_element") return tool_success({{"version", version}, {"removed", (*op)["id"]}});
  // Answers with the colour as colour_of writes it, which may differ from the text sent. The
  // dereference counts on a colour that colour_of cannot read having been refused before this
  // point.
  if (name == "set_background")
    return tool_success({{"version", version}, {"background", *colour_of(arguments["color"].get<std::string>(), false)}});
  // Only add_element and update_element get here, each with a single op, so the first element is
  // the one touched. These tools take no max_bytes, hence the fixed budget.
  return tool_success(changed_element_answer(version, (*changed)["elements"][0], kAnswerBudget));
}

Json DesignTools::apply_changes(const Json& arguments) {
  auto design_id = string_argument(arguments, "design_id");
  if (!design_id) return tool_failure(design_id.error());
  // Read before the store is touched, so that a bad max_bytes refuses the call while nothing has
  // been changed.
  auto budget = budget_argument(arguments);
  if (!budget) return tool_failure(budget.error());
  const Json* ops = given(arguments, "ops");
  // Missing ops go on as null, which leaves the judgement and its wording to parse_change_batch.
  auto batch = parse_change_batch({{"client", "mcp"}, {"ops", ops ? *ops : Json()}});
  if (!batch) return tool_failure(batch.error());
  auto changed = store_.change(*design_id, *batch);
  if (!changed) return tool_failure(changed.error().message);

  const Json& touched = (*changed)["elements"];
  std::vector<Json> items(touched.begin(), touched.end());
  Json answer = {{"version", (*changed)["version"]}, {"elements", Json::array()}};
  // The changes are already stored, so a long answer is cut and never refused. The note says first
  // that they are made, so that a client does not send them again.
  return tool_success(fit_list(std::move(answer), "elements", items, *budget, false, [&](std::size_t shown, std::size_t needed) {
    Json rest = Json::array();
    // Stops at the most ids get_design accepts in one call. With 300 elements touched and 40
    // shown, 260 are left, `next` names 100 and the note says "the first 100 of them".
    for (std::size_t i = shown; i < items.size() && rest.size() < kMaxElementIdsAsked; ++i) rest.push_back(items[i]["id"]);
    Json next = {{"id", *design_id}, {"element_ids", rest}};
    if (shown == 0 && needed > 0) next["max_bytes"] = budget_for(needed);
    const std::size_t left = items.size() - shown;
    return Json{{"next", next},
                {"note", "The changes are made. " + std::to_string(left) + " of the " + std::to_string(items.size()) +
                             " elements added or changed are left out to keep the answer short: get_design with the "
                             "arguments in next reads " + (left > rest.size() ? "the first " + std::to_string(rest.size()) + " of them." : "them.")}};
  }));
}

Json DesignTools::search_photos(const Json& arguments) const {
  auto budget = budget_argument(arguments);
  if (!budget) return tool_failure(budget.error());
  const Json* text = given(arguments, "query");
  if (!text || !text->is_string()) return tool_failure("query must be a string");
  std::optional<std::string_view> site;
  if (const Json* name = given(arguments, "site")) {
    if (!name->is_string()) return tool_failure("site must be unsplash, pexels or pixabay");
    // A view into `arguments`, not a copy; it stays valid because `arguments` outlives the search.
    site = name->get_ref<const std::string&>();
  }
  auto query = parse_photo_query(text->get_ref<const std::string&>(), site);
  if (!query) return tool_failure(query.error());
  auto found = photos_.search(*query);
  if (!found) {
    // This kind gets its own words, since asking again with another query would not help.
    if (found.error().kind == PhotoSearchError::Kind::Unavailable)
      return tool_failure("Photo search needs the Vorel desktop app; it is not available when the engine was started by an AI app.");
    return tool_failure(found.error().message);
  }
  const Json& photos = (*found)["photos"];
  std::vector<Json> items(photos.begin(), photos.end());
  // There is no `next` here, as the tool has no offset to go on from; the note points to a larger
  // max_bytes instead.
  return tool_success(fit_list(*found, "photos", items, *budget, false, [&](std::size_t shown, std::size_t) {
    return Json{{"note", std::to_string(items.size() - shown) + " more photos are left out to keep the answer short; "
                         "search again with max_bytes " + std::to_string(kMaxAnswerBytes) + " for all of them."}};
  }));
}

}  // namespace vorel::engine_program
