/*
 * Builds, as one JSON array, the entries that tell an MCP client which design tools there are,
 * what arguments each takes and what each answers. Small builders for a number, text, list or
 * object feed the larger schemas for a font, an element and an op, and design_tool_descriptions,
 * the one function outside the anonymous namespace, puts these together into tool entries. Limits
 * come from constants, and the builders write the same constant into a schema keyword and into the
 * words, so the two stay alike. Rules that JSON Schema keywords do not hold here, such as which
 * keys belong to which element type, stand in the descriptions only. Nothing is kept between
 * calls: each call builds the whole array again.
 */
#include "mcp/design_tool_schemas.h"

#include <algorithm>
#include <string>

#include "designs/design_elements.h"
#include "designs/design_ops.h"
#include "designs/groups.h"
#include "designs/outside_text.h"
#include "mcp/tool_results.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

// Goes through number_json, as minimum and maximum do in number_in, so that the words show a limit
// as the keywords do. std::to_string would write six decimals: 0.001000 for 0.001.
std::string text_of(double number) { return number_json(number).dump(); }

// Schemas whose keyword limits are written into their description by the same call.
Json integer_in(long long low, long long high, const std::string& what) { return ranged_integer_schema(low, high, what); }

// Both ends are allowed values, since minimum and maximum include their limit: opacity, made with
// 0 and 1, takes 0 and 1 themselves. One key is bounded at a time, so a rule that joins two keys
// has to go into the words of the object around them.
Json number_in(double low, double high, const std::string& what) {
  // A brace list becomes a JSON object when each of its items is a pair led by a string, and the
  // schemas in this file are written that way. Lists of names are spelled with Json::array, so
  // that they come out as arrays whatever they hold.
  return {{"type", "number"},
          {"minimum", number_json(low)},
          {"maximum", number_json(high)},
          {"description", what + " (a number from " + text_of(low) + " to " + text_of(high) + ")"}};
}

// The words count bytes, while maxLength counts characters. A text within the byte limit passes
// maxLength too, as a character takes at least one byte in UTF-8, but 200 two-byte characters are
// 400 bytes and pass a maxLength of 200. No minLength is set, so a key that may not be empty has
// to say so in its words.
Json text_up_to(std::size_t most, const std::string& what) {
  return {{"type", "string"}, {"maxLength", most}, {"description", what + " (at most " + std::to_string(most) + " bytes)"}};
}

// Writes the same names, in the same order, into enum and into the description: {"normal",
// "italic"} gives the enum ["normal", "italic"] and words that end in "one of normal, italic". A
// value added to the call thus reaches both.
Json one_of(std::initializer_list<const char*> names, const std::string& what) {
  std::string words;
  Json list = Json::array();
  for (const char* name : names) {
    // words is still empty at the first name only, so the comma goes between names and not before
    // them. name is made a std::string here because two plain character pointers cannot be joined
    // with +.
    words += (words.empty() ? "" : ", ") + std::string(name);
    list.push_back(name);
  }
  return {{"type", "string"}, {"enum", list}, {"description", what + ": one of " + words}};
}

// Both counts are allowed lengths. A least of 0 lets an empty list through, which the guides need,
// while 1 makes a caller who gives the key at all name something, as with ops, element_ids and
// fields.
Json list_of(Json items, std::size_t least, std::size_t most, const std::string& what) {
  return {{"type", "array"},
          {"items", std::move(items)},
          {"minItems", least},
          {"maxItems", most},
          {"description", what + " (" + std::to_string(least) + " to " + std::to_string(most) + " items)"}};
}

// A closed object refuses keys that properties does not list, so a misspelt key is reported and
// not passed over by a client that checks the schema. The calls in this file all leave closed at
// true; a key the engine takes must therefore be listed here before a checking client will send
// it.
Json object_of(Json properties, Json required, const std::string& what, bool closed = true) {
  Json schema = {{"type", "object"}, {"description", what}, {"properties", std::move(properties)}};
  // An empty required list is left out, since older drafts of JSON Schema demand at least one name
  // in it. With none, each key is optional.
  if (!required.empty()) schema["required"] = std::move(required);
  if (closed) schema["additionalProperties"] = false;
  return schema;
}

// Three or four booleans in a row are easy to swap: the order is read-only, destructive,
// idempotent, open world. delete_design passes (false, true, true): it writes, it takes something
// away, and a second call has nothing more to do. Only search_photos sets the fourth, as it
// reaches a site outside the app.
Json annotations(bool read_only, bool destructive, bool idempotent, bool open_world = false) {
  return {{"readOnlyHint", read_only},
          {"destructiveHint", destructive},
          {"idempotentHint", idempotent},
          {"openWorldHint", open_world}};
}

Json tool(const char* name, const char* title, std::string description, Json input, Json output, Json hints) {
  // Puts the title into the annotations as well as into the entry itself, so a client finds it in
  // either place. This has to come before hints is moved into the entry below.
  hints["title"] = title;
  return {{"name", name},
          {"title", title},
          {"description", std::move(description)},
          {"inputSchema", std::move(input)},
          {"outputSchema", std::move(output)},
          {"annotations", std::move(hints)}};
}

// The anchors ^ and $ matter, as a JSON Schema pattern may otherwise match any part of a string:
// without them "My Design" would pass by its "y" alone. Capitals and _ are refused here, though
// element ids take them.
Json design_id(const char* key_words = "the design's id") {
  return {{"type", "string"},
          {"pattern", "^[a-z0-9-]{1,64}$"},
          {"description", std::string(key_words) + ": 1 to 64 characters of a-z, 0-9 and -, as list_designs gives it"}};
}

// Wider than the pattern of design ids: "Title_1" is a good element id but not a design id. Any
// key that names one element should use this builder, so that an id accepted when an element is
// added is accepted when it is changed or removed.
Json element_id(const std::string& what) {
  return {{"type", "string"},
          {"pattern", "^[A-Za-z0-9_-]{1,64}$"},
          {"description", what + ": 1 to 64 characters of A-Z, a-z, 0-9, _ and -"}};
}

// Takes three, six or eight hex digits in either case; four digits, as in #fffa, match neither
// pattern. none_allowed adds the word none to the pattern and to the description together. Fill
// and stroke pass true, and a design's background passes false, so it has to be a colour.
Json colour(const std::string& what, bool none_allowed) {
  return {{"type", "string"},
          {"pattern", none_allowed ? "^(none|#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|#[0-9a-fA-F]{8})$"
                                   : "^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|#[0-9a-fA-F]{8})$"},
          {"description", what + ": #rgb, #rrggbb or #rrggbbaa in hex" + (none_allowed ? ", or none" : "")}};
}

// The default goes in as a keyword only, so a caller who wants it in the words too writes it
// there, as hidden and locked do.
Json flag(const std::string& what) {
  return {{"type", "boolean"}, {"default", false}, {"description", what}};
}

// Shared by the tools whose answer can be cut: list_designs, get_design, apply_changes and
// search_photos. A tool that gets this argument should also have the budget sentence in its
// description and a note in its output schema, as these four do.
Json max_bytes() {
  Json schema = integer_in(static_cast<long long>(kMinAnswerBytes), static_cast<long long>(kMaxAnswerBytes),
                           "the most bytes of JSON the answer may hold; default " + std::to_string(kAnswerBudget) +
                               ". A longer answer is cut and says how to get the rest");
  // The default has to lie between the two limits above, because a client may fill it in and then
  // check the call against the same schema.
  schema["default"] = kAnswerBudget;
  return schema;
}

// Guards against overwriting a change the caller has not seen. If an element was read at version 3
// and has since gone to 4, a call that gives 3 changes nothing, while a call without version goes
// ahead. No tool lists it as required, and it counts the element's changes, not the design's.
Json version_read() {
  return {{"type", "integer"},
          {"minimum", 1},
          {"description",
           "the element's version as last read (a whole number, at least 1): when the element has changed since, "
           "nothing is changed and the answer says so; leave it out to change the element whatever its version"}};
}

// No part is required, so {"weight": 700} alone is a valid font; on an update the other parts then
// keep their values. The steps of 100 stand in the words only, as integer_in is given just the two
// ends.
Json font_schema() {
  return object_of(
      {{"family", {{"type", "string"},
                   {"pattern", "^[A-Za-z0-9 _-]{1,100}$"},
                   {"description", "the font family: 1 to 100 characters of A-Z, a-z, 0-9, space, _ and -; default sans-serif"}}},
       {"size", number_in(1, 2000, "the font size in design pixels; default 48")},
       {"weight", integer_in(100, 900, "the font weight in steps of 100: 100, 200, ... 900 (400 regular, 700 bold); default 400")},
       {"style", one_of({"normal", "italic"}, "the font style; default normal")},
       {"align", one_of({"left", "center", "right"}, "how lines are aligned in the box; default left")}},
      Json::array(), "text only: the font; a part given to update_element is merged into the element's font");
}

// The keys of an element besides id and type, with their rules.
Json element_value_properties() {
  // element_schema, element_set_schema and op_schema all start from this object, so a key added or
  // a limit changed here reaches adding, updating and batches alike. id and type stay out because
  // an update may not change them. The key names that get_design takes in fields are a separate
  // list further down and have to be kept in step by hand. Rules across keys are words only: a
  // crop with x 0.5 and width 0.75 passes both ranges, though the sum, 1.25, is over 1.
  return {
      {"x", number_in(-kMaxPlace, kMaxPlace, "the box's left edge in design pixels; default 0")},
      {"y", number_in(-kMaxPlace, kMaxPlace, "the box's top edge in design pixels; default 0")},
      {"width", number_in(0, kMaxPlace, "the box's width in design pixels; default 100")},
      {"height", number_in(0, kMaxPlace, "the box's height in design pixels; default 100")},
      {"rotation", {{"type", "number"},
                    {"description", "degrees clockwise about the box centre, any finite number (stored as 0 up to 360); default 0"}}},
      {"opacity", number_in(0, 1, "0 transparent to 1 opaque; default 1")},
      {"fill", colour("the fill colour (rect and ellipse default #4f7cff, text #111111, others none)", true)},
      {"stroke", colour("the outline colour (line default #111111, others none)", true)},
      {"strokeWidth", number_in(0, 1000, "the outline width in design pixels (line default 4, others 0)")},
      {"radius", number_in(0, kMaxPlace, "rect only: the corner radius in design pixels, drawn at most half the "
                                         "box's shorter side; default 0 (square corners)")},
      {"font", font_schema()},
      {"lineHeight", number_in(kMinLineHeight, kMaxLineHeight,
                               "text only: the distance between lines as a multiple of the font size; "
                               "default 1.2")},
      {"letterSpacing", number_in(kMinLetterSpacing, kMaxLetterSpacing,
                                  "text only: design pixels added after each character (negative "
                                  "draws them closer); default 0")},
      {"text", text_up_to(kMaxTextBytes, "text only: the words, lines separated by \\n; UTF-8 without control "
                                         "characters other than line feed and tab")},
      {"src", text_up_to(kMaxAddressBytes, "image only, required for images: media:<sha-256>.<png|jpg|gif|webp|svg> of "
                                           "a picture in the data folder's media store (what the app places), an https "
                                           "address, or asset:<path> of an image in the user's assets folder (a path of "
                                           "at most " + std::to_string(kMaxAssetPathBytes) + " bytes)")},
      {"fit", one_of({"contain", "cover"}, "image only: contain shows the whole (cropped) picture in the box, cover "
                                           "fills the box with it and cuts what overflows; centred, never stretched; "
                                           "default contain")},
      {"crop", object_of({{"x", number_in(0, 1, "the left edge of the part shown, as a part of the picture's width")},
                          {"y", number_in(0, 1, "the top edge, as a part of the picture's height")},
                          {"width", number_in(0.001, 1, "the width shown, as a part of the picture's width")},
                          {"height", number_in(0.001, 1, "the height shown, as a part of the picture's height")}},
                         Json::array({"x", "y", "width", "height"}),
                         "image only: the part of the picture shown (x + width and y + height at most 1); default "
                         "the whole, {x: 0, y: 0, width: 1, height: 1}")},
      {"author", text_up_to(kMaxAuthorBytes, "image only: the photo's author")},
      {"link", text_up_to(kMaxAddressBytes, "image only: an https address of the photo's page")},
      {"hidden", flag("true: the element is not drawn (in the app, in exports and in renders) but stays in the "
                      "design and its layers; default false")},
      {"locked", flag("true: the user cannot select, move or resize the element on the canvas (the app's layers "
                      "panel and these tools still change it); default false")},
      {"name", text_up_to(kMaxElementNameBytes, "the element's name, shown in the app's layers panel instead of its "
                                                "type: UTF-8 on one line, without control characters; default empty")},
      {"parent", text_up_to(64, "the id of the group element this element belongs to, \"\" or left out for none. A "
                                "group draws nothing itself; its box should hold its members (to move or resize a group, "
                                "change its members and its own box alike, in one apply_changes), and its hidden, "
                                "locked and opacity pass to them. Groups go at most " + std::to_string(kMaxGroupDepth) +
                                " deep, and removing a group removes its members")},
  };
}

// The schema of a new element, used by add_element and by the add op. Only type is required, since
// the other keys have defaults or, like src on an image, are needed for one type only, which the
// words say.
Json element_schema() {
  Json properties = {{"id", element_id("the element's id; left out, the engine makes one")},
                     {"type", one_of({"rect", "ellipse", "line", "text", "image", "group"}, "what the element is")}};
  // update would replace keys of the same name; none clash here, as the shared keys hold neither
  // id nor type.
  properties.update(element_value_properties());
  return object_of(std::move(properties), Json::array({"type"}),
                   "A design element. x, y, width and height are its box in design pixels (a line runs across the "
                   "box's middle); keys left out take their defaults.");
}

// Being closed and without id and type, this refuses an attempt to rename an element or turn it
// into another type. Nothing is required, so a caller sends just the keys that change.
Json element_set_schema() {
  return object_of(element_value_properties(), Json::array(),
                   "the keys to change: any element key but id and type (text keys on text elements, image keys on "
                   "images); a part of font is merged into the element's font");
}

// An op of apply_changes. One object shape for every kind, since not every provider takes
// oneOf; which keys each kind takes is said in words, and checked by the engine.
Json op_schema() {
  // The update op and the design op share one set object. It starts as the element keys; width,
  // height and name, which both kinds use, are then replaced by versions that explain each
  // meaning, and the keys of the design alone are added.
  Json set = element_value_properties();
  // The keyword limits are the element's, since one key can have only one range here: a width of
  // 0.5 is fine for an element, and the design's rule of a whole number from 1 is left to the
  // words. Tightening the range to suit designs would refuse good element updates.
  set["width"] = number_in(0, kMaxPlace, "update: the box's width; design op: the design's width, a whole number from 1 to " +
                                             std::to_string(kMaxSide));
  set["height"] = number_in(0, kMaxPlace, "update: the box's height; design op: the design's height, a whole number from 1 to " +
                                              std::to_string(kMaxSide));
  // Takes the larger of the two name limits, so that the schema does not refuse a name that is
  // allowed for one kind: with limits of 80 and 120 bytes it would be 120. The words then give
  // each kind its own limit.
  set["name"] = text_up_to(std::max(kMaxNameBytes, kMaxElementNameBytes),
                           "update: the element's name in the layers panel, UTF-8 on one line, at most " +
                               std::to_string(kMaxElementNameBytes) + " bytes, may be empty; design op: the design's name, 1 to " +
                               std::to_string(kMaxNameBytes) + " bytes after trimming");
  // background and guides are not element keys, so they are added only to this set and
  // update_element does not take them.
  set["background"] = colour("design op only: the design's background colour", false);
  // Each direction stands alone: giving only x leaves the y guides as they are. The least length
  // is 0 because a given list replaces the old one, so an empty list is how guides are cleared.
  set["guides"] = object_of(
      {{"x", list_of(number_in(-kMaxPlace, kMaxPlace, "a place in design pixels"), 0, kMaxGuides,
                     "the places of upright guides, from the design's left edge")},
       {"y", list_of(number_in(-kMaxPlace, kMaxPlace, "a place in design pixels"), 0, kMaxGuides,
                     "the places of level guides, from the design's top edge")}},
      Json::array(), "design op only: the guide lines the app snaps to; a list given replaces that list");
  // Only op can be required, as the other keys depend on its value: remove has no use for set, and
  // design takes no id. Marking any of them required would refuse good ops of another kind. The
  // sentence at the end says which keys go with which op and has to follow any change to the
  // kinds.
  return object_of(
      {{"op", one_of({"add", "update", "remove", "move", "design"}, "what the op does")},
       {"element", element_schema()},
       {"id", element_id("update, remove and move: the element's id")},
       {"set", object_of(std::move(set), Json::array(),
                         "update: the element keys to change (any but id and type); design op: name, width, height, "
                         "background and guides")},
       {"index", integer_in(0, static_cast<long long>(kMaxElements),
                            "add: where to put the element, 0 the bottom (default: on top); move: the place to move "
                            "it to, 0 the bottom (kept within the list)")},
       {"version", version_read()}},
      Json::array({"op"}),
      "One change. add takes element and index; update takes id, set and version; remove takes id and version; "
      "move takes id, index and version; design takes set. version is optional.");
}

// ---- What the tools answer (outputSchema) ----

Json answer(Json properties, Json required) {
  // Unlike object_of this leaves the object open, so an answer may carry further keys and still
  // fit. required should name only keys that come in each answer: next, nextCursor and note appear
  // in some answers only, and requiring them would make the other answers break their own schema.
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// A string without a limit, mainly for values the engine itself answers. The cursor argument of
// list_designs uses it too, since a caller only hands back what an earlier answer gave.
Json text(const char* what) { return {{"type", "string"}, {"description", what}}; }
Json whole(const char* what) { return {{"type", "integer"}, {"description", what}}; }

// Names just id and version and stays open, so the element's other keys pass without being listed.
// Only id is required because fields may drop the rest: asking for ["x"] gives elements with id
// and x, and no version.
Json stored_element() {
  return {{"type", "object"},
          {"description", "an element as stored (or the keys asked for with fields); id is always there"},
          {"properties", {{"id", text("the element's id")}, {"version", whole("counts the element's changes")}}},
          {"required", Json::array({"id"})}};
}

// tool_name is the tool to call next, which need not be the one that answered. apply_changes names
// get_design, because sending its ops again would apply them again, while reading the elements
// does not change the design.
Json next_arguments(const char* tool_name) {
  return {{"type", "object"},
          {"description", std::string("only in a cut answer: the arguments for the next ") + tool_name +
                              " call that continues it (with the same design id)"}};
}

Json note() { return text("only in a cut answer: what was left out and how to get it"); }

// Returns the bare properties and not a whole schema, so that each caller can add its own keys to
// a fresh copy before wrapping it with answer.
Json design_keys() {
  return {{"id", text("the design's id")},
          {"name", text("the design's name")},
          {"width", whole("the design's width in pixels")},
          {"height", whole("the design's height in pixels")},
          {"background", text("the background colour")},
          {"version", whole("counts the design's changes")}};
}

}  // namespace

// Makes the parts that several entries share first, then the array of entries, which copies them
// in. A new tool needs an entry here with both schemas and its hints.
Json design_tool_descriptions() {
  // Starts with a space because it is appended straight after the last sentence of a description.
  // It is added to the same tools that take max_bytes, so the promise of a cut answer stands only
  // where a caller can raise the limit.
  const std::string budget = " The answer is compact JSON of at most " + std::to_string(kAnswerBudget) +
                             " bytes unless max_bytes asks for more; a cut answer has next and note.";
  // create_design answers with the design itself, so its elements list is part of the schema
  // although a new design has none.
  Json design_answer = design_keys();
  design_answer["elements"] = {{"type", "array"}, {"items", stored_element()}, {"description", "the elements, bottom first"}};
  // Starts again from design_keys and not from design_answer, as get_design may return only some
  // of the elements. elementCount is for the whole design: with 500 elements and 20 in the answer
  // it still says 500, which tells the caller that more can be read.
  Json got = design_keys();
  got.update(Json{{"elementCount", whole("how many elements the design has")},
                  {"offset", whole("the place of the first element here, 0 the bottom (not with element_ids)")},
                  {"elements", {{"type", "array"}, {"items", stored_element()}, {"description", "the elements asked for"}}},
                  {"next", next_arguments("get_design")},
                  {"note", note()}});
  // Shared by add_element and update_element, and in the shape changed_element_answer builds:
  // version and element, with a note when the text was taken out to save room. The outer version
  // counts the design's changes; the one to send back with the next update is inside element.
  Json changed = {{"version", whole("the design's version after the change")},
                  {"element", stored_element()},
                  {"note", text("only when the element was too long to show whole")}};
  // Only id is required because a design file that cannot be opened is listed with just id and
  // error. If name or width were required, one such file would make the whole list break the
  // schema.
  Json summary = {{"type", "object"},
                  {"description", "a design, or for a file that cannot be opened only id and error"},
                  {"properties",
                   {{"id", text("the design's id")},
                    {"name", text("the design's name")},
                    {"width", whole("width in pixels")},
                    {"height", whole("height in pixels")},
                    {"modifiedAt", text("when it last changed (UTC)")},
                    {"version", whole("counts its changes")},
                    {"error", text("why the file cannot be opened")}}},
                  {"required", Json::array({"id"})}};

  // The hints follow what repeating a call does. update_element and set_background are idempotent,
  // since the same values set twice leave the same result; create_design and add_element are not,
  // since each call makes one more. apply_changes is marked destructive, as its ops may remove
  // elements, and not idempotent, as they may add some. Arguments that exclude each other, such as
  // element_ids with offset or limit, are ruled out in words only, so the schema alone lets both
  // through.
  return Json::array({
      tool("list_designs", "List designs",
           "Lists the designs in the library, oldest first: id, name, size, version and when each last changed. "
           "Pages with offset and limit, or with the cursor of an earlier answer's nextCursor." + budget,
           object_of({{"offset", integer_in(0, 1000000, "how many designs to skip; default 0")},
                      {"limit", integer_in(1, kMaxDesignsListed, "how many designs to list at most; default " +
                                                                     std::to_string(kDefaultDesignsListed))},
                      {"cursor", text("the nextCursor of an earlier answer, to go on from there (not with offset)")},
                      {"max_bytes", max_bytes()}},
                     Json::array(), "no argument is needed"),
           answer({{"designs", {{"type", "array"}, {"items", summary}, {"description", "the designs of this page"}}},
                   {"total", whole("how many designs there are")},
                   {"offset", whole("how many were skipped before this page")},
                   {"nextCursor", text("only when there are more: the cursor for the next page")},
                   {"note", note()}},
                  Json::array({"designs", "total", "offset"})),
           annotations(true, false, true)),
      tool("create_design", "Create a design", "Creates an empty design and returns it with its new id.",
           object_of({{"name", text_up_to(kMaxNameBytes, "the design's name, trimmed; 1 or more bytes")},
                      {"width", integer_in(1, kMaxSide, "the width in pixels; default 1080")},
                      {"height", integer_in(1, kMaxSide, "the height in pixels; default 1080")}},
                     Json::array({"name"}), "the new design"),
           answer(design_answer, Json::array({"id", "name", "width", "height", "version"})),
           annotations(false, false, false)),
      tool("get_design", "Read a design",
           "Reads a design. By default a summary: its id, name, size, background, version, how many elements it "
           "has, and the first " + std::to_string(kSummaryElements) + " elements (bottom first) with their id, type, "
           "box (x, y, width, height) and version. element_ids gives those elements whole; offset and limit give a "
           "range of whole elements, bottom first; fields picks which element keys to return." + budget,
           object_of({{"id", design_id()},
                      {"element_ids", list_of(element_id("an element's id"), 1, kMaxElementIdsAsked,
                                              "the elements to return whole, as ids (not with offset or limit)")},
                      {"offset", integer_in(0, static_cast<long long>(kMaxElements),
                                            "the place of the first element to return, 0 the bottom; default 0")},
                      {"limit", integer_in(1, static_cast<long long>(kMaxElements),
                                           "how many elements to return at most; default all that fit")},
                      {"fields", list_of(one_of({"id", "type", "x", "y", "width", "height", "rotation", "opacity", "fill",
                                                 "stroke", "strokeWidth", "radius", "font", "lineHeight",
                                                 "letterSpacing", "text", "src", "fit", "crop", "author", "link",
                                                 "hidden", "locked", "name", "parent", "version"},
                                                "an element key"),
                                         1, std::size(kElementKeys),
                                         "which element keys to return (id always comes); default all of them")},
                      {"max_bytes", max_bytes()}},
                     Json::array({"id"}), "which design, and which of its elements"),
           answer(got, Json::array({"id", "elementCount", "elements"})), annotations(true, false, true)),
      tool("delete_design", "Delete a design",
           "Moves one design, by its id, to the trash: the user can restore it from the app for 30 days, "
           "after which it is removed for good.",
           object_of({{"id", design_id()}}, Json::array({"id"}), "the design to delete"),
           answer({{"deleted", text("the id of the deleted design")}}, Json::array({"deleted"})),
           annotations(false, true, true)),
      tool("add_element", "Add an element",
           "Adds an element (rect, ellipse, line, text or image) on top of a design and returns it as stored, with "
           "its id and version.",
           object_of({{"design_id", design_id()}, {"element", element_schema()}}, Json::array({"design_id", "element"}),
                     "the design and the new element"),
           answer(changed, Json::array({"version", "element"})), annotations(false, false, false)),
      tool("update_element", "Change an element",
           "Changes keys of one element of a design (any key but id and type; a part of font is merged) and returns "
           "the element as stored. With version, the change is made only if the element is still at that version. "
           "A locked or hidden element can be changed too (set locked or hidden to false to free or show it).",
           object_of({{"design_id", design_id()},
                      {"element_id", element_id("the id of the element to change")},
                      {"set", element_set_schema()},
                      {"version", version_read()}},
                     Json::array({"design_id", "element_id", "set"}), "the element and its new values"),
           answer(changed, Json::array({"version", "element"})), annotations(false, false, true)),
      tool("remove_element", "Remove an element",
           "Removes one element from a design. With version, only if the element is still at that version.",
           object_of({{"design_id", design_id()},
                      {"element_id", element_id("the id of the element to remove")},
                      {"version", version_read()}},
                     Json::array({"design_id", "element_id"}), "the element to remove"),
           answer({{"version", whole("the design's version after the change")}, {"removed", text("the removed element's id")}},
                  Json::array({"version", "removed"})),
           annotations(false, true, true)),
      tool("set_background", "Set the background", "Sets the background colour of a design.",
           object_of({{"design_id", design_id()}, {"color", colour("the new background colour", false)}},
                     Json::array({"design_id", "color"}), "the design and its colour"),
           answer({{"version", whole("the design's version after the change")}, {"background", text("the colour as stored")}},
                  Json::array({"version", "background"})),
           annotations(false, false, true)),
      tool("apply_changes", "Apply changes",
           "Applies a list of changes to a design all or nothing, as one change of the design: add, update, remove "
           "and move elements (a group is made by adding a group element and setting members' parent to it), and set "
           "the design's name, size, background and guides. Ops run in order; when one fails "
           "(a bad value, a missing element, an element whose version is not the one given), nothing is changed "
           "and the answer says which op and why. Returns the design's new version and the elements added or "
           "changed, as stored. Locked and hidden elements are changed like any other." + budget,
           object_of({{"design_id", design_id()},
                      {"ops", list_of(op_schema(), 1, kMaxOpsPerBatch, "the changes, applied in order")},
                      {"max_bytes", max_bytes()}},
                     Json::array({"design_id", "ops"}), "the design and its changes"),
           answer({{"version", whole("the design's version after the change")},
                   {"elements", {{"type", "array"}, {"items", stored_element()}, {"description", "the elements added or changed, as stored"}}},
                   {"next", next_arguments("get_design")},
                   {"note", note()}},
                  Json::array({"version", "elements"})),
           annotations(false, true, false)),
      tool("search_photos", "Search stock photos",
           "Searches a stock-photo site for photos and returns up to 30, each with its image address, its author "
           "and the link to its page on the site. Needs the Vorel desktop app." + budget,
           object_of({{"query", text_up_to(200, "what to look for, 1 or more bytes after trimming")},
                      {"site", [] {
                         // A function called on the spot, because one_of has no parameter for a
                         // default and a key cannot be assigned to its result within the brace
                         // list.
                         Json site = one_of({"unsplash", "pexels", "pixabay"}, "the site to search; default unsplash");
                         // Has to be one of the names in the enum above and the same as the
                         // default given in its words. site is not required, so this is what a
                         // call with only a query searches.
                         site["default"] = "unsplash";
                         return site;
                       }()},
                      {"max_bytes", max_bytes()}},
                     Json::array({"query"}), "what to search for, and where"),
           answer({{"site", text("the site searched")},
                   {"photos",
                    {{"type", "array"},
                     {"description", "the photos found, in the site's order"},
                     {"items",
                      {{"type", "object"},
                       {"description", "one photo"},
                       {"properties",
                        {{"image", text("the image's https address, for an image element's src")},
                         {"author", text("the photographer")},
                         {"link", text("the photo's page on the site")},
                         {"site", text("the site")}}}}}}},
                   {"note", note()}},
                  Json::array({"photos"})),
           annotations(true, false, true, true)),
  });
}

}  // namespace vorel::engine_program
