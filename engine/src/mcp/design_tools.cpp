/*
 * Turns a tool name and its JSON arguments into calls on the design store or the photo search, and
 * the outcome into a tool result. Edits to elements and background are first rewritten as one op,
 * then parsed as a change batch and applied by the store. Bad arguments and refused operations
 * come back as results marked isError, while an unknown name yields nothing. The schemas sent to
 * clients are built here too; call() does not consult them, so its argument checks stand on their
 * own.
 */
#include "mcp/design_tools.h"

#include "designs/design_elements.h"

namespace vorel::engine_program {

namespace {

// The same value goes out twice, as indented text and as structured data. The replace handler puts
// U+FFFD in place of invalid UTF-8 in the text; with the default strict handler dump() would throw
// and the call would give no result.
Json success(const Json& structured) {
  return {{"content", Json::array({{{"type", "text"}, {"text", structured.dump(2, ' ', false, Json::error_handler_t::replace)}}})},
          {"structuredContent", structured},
          {"isError", false}};
}

Json failure(const std::string& message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

Json id_schema() {
  return {{"type", "object"},
          {"properties",
           {{"id", {{"type", "string"}, {"pattern", "^[a-z0-9-]{1,64}$"}, {"description", "the design's id"}}}}},
          {"required", Json::array({"id"})}};
}

// contains() has to come first: arguments is const, and operator[] on a const object must not be
// given a missing key. The id's characters are not examined here; the text goes on to the store as
// given.
std::expected<std::string, std::string> id_argument(const Json& arguments) {
  if (!arguments.contains("id") || !arguments["id"].is_string()) return std::unexpected("id must be a string");
  return arguments["id"].get<std::string>();
}

Json summaries_json(const std::vector<DesignSummary>& designs) {
  Json list = Json::array();
  for (const auto& design : designs) list.push_back(summary_json(design));
  return list;
}

std::expected<std::string, std::string> string_argument(const Json& arguments, const char* key) {
  if (!arguments.contains(key) || !arguments[key].is_string()) return std::unexpected(std::string(key) + " must be a string");
  return arguments[key].get<std::string>();
}

// The element tools: arguments in, one op out, applied through the store's change path as
// client "mcp" so that open views of the design see the change.
std::expected<Json, std::string> element_op(const std::string& name, const Json& arguments) {
  if (name == "add_element") {
    if (!arguments.contains("element") || !arguments["element"].is_object())
      return std::unexpected("element must be an object with at least type");
    // The element is passed on whole; nothing inside it has been looked at yet, not even type.
    return Json{{"op", "add"}, {"element", arguments["element"]}};
  }
  if (name == "set_background") {
    if (!arguments.contains("color")) return std::unexpected("color must be a colour such as \"#ffcc00\"");
    // The background belongs to the design and not to an element, so this op carries no id. The
    // value may still be of any JSON type here: only its presence was tested.
    return Json{{"op", "design"}, {"set", {{"background", arguments["color"]}}}};
  }
  auto element_id = string_argument(arguments, "element_id");
  if (!element_id) return std::unexpected(element_id.error());
  if (name == "remove_element") return Json{{"op", "remove"}, {"id", *element_id}};
  if (!arguments.contains("set") || !arguments["set"].is_object())
    return std::unexpected("set must be an object of the keys to change");
  // Reached by elimination: a further tool name routed to this function would be treated as an
  // update unless it gets its own branch above.
  return Json{{"op", "update"}, {"id", *element_id}, {"set", arguments["set"]}};
}

// Place, size, text and author limits use shared constants, so the schema follows them; the other
// limits are literals and have to be kept in step by hand. Only type is required, and
// additionalProperties false closes both the element and its font to unknown keys. The colour
// pattern takes 3, 6 or 8 hex digits, so #abc fits and #abcd does not.
Json element_schema() {
  Json number = {{"type", "number"}};
  Json place = {{"type", "number"}, {"minimum", number_json(-kMaxPlace)}, {"maximum", number_json(kMaxPlace)}};
  Json size = {{"type", "number"}, {"minimum", 0}, {"maximum", number_json(kMaxPlace)}};
  Json colour = {{"type", "string"},
                 {"pattern", "^(none|#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|#[0-9a-fA-F]{8})$"},
                 {"description", "#rgb, #rrggbb, #rrggbbaa or none"}};
  return {{"type", "object"},
          {"description",
           "A design element. x, y, width and height are in design pixels (the box; a line runs across "
           "its middle), rotation in degrees clockwise about the box centre. Keys left out take their "
           "defaults."},
          {"properties",
           {{"id", {{"type", "string"}, {"pattern", "^[A-Za-z0-9_-]{1,64}$"}}},
            {"type", {{"type", "string"}, {"enum", Json::array({"rect", "ellipse", "line", "text", "image"})}}},
            {"x", place},
            {"y", place},
            {"width", size},
            {"height", size},
            {"rotation", number},
            {"opacity", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}},
            {"fill", colour},
            {"stroke", colour},
            {"strokeWidth", {{"type", "number"}, {"minimum", 0}, {"maximum", 1000}}},
            {"font",
             {{"type", "object"},
              {"description", "text only"},
              {"properties",
               {{"family", {{"type", "string"}, {"pattern", "^[A-Za-z0-9 _-]{1,100}$"}}},
                {"size", {{"type", "number"}, {"minimum", 1}, {"maximum", 2000}}},
                {"weight", {{"type", "number"}, {"enum", Json::array({100, 200, 300, 400, 500, 600, 700, 800, 900})}}},
                {"style", {{"type", "string"}, {"enum", Json::array({"normal", "italic"})}}},
                {"align", {{"type", "string"}, {"enum", Json::array({"left", "center", "right"})}}}}},
              {"additionalProperties", false}}},
            {"text", {{"type", "string"}, {"maxLength", kMaxTextBytes}, {"description", "text only; lines separated by \\n"}}},
            {"src",
             {{"type", "string"},
              {"description", "image only: an https address, or asset:<path> of an image in the assets folder"}}},
            {"author", {{"type", "string"}, {"maxLength", kMaxAuthorBytes}, {"description", "image only"}}},
            {"link", {{"type", "string"}, {"description", "image only: an https address"}}}}},
          {"required", Json::array({"type"})},
          {"additionalProperties", false}};
}

}  // namespace

// Every name listed here must match a string tested in call(), or clients would see a tool that
// cannot be run. The colour pattern of set_background leaves out none, which element colours
// allow, and the set object of update_element names no keys in its schema.
Json DesignTools::descriptions() const {
  Json side = {{"type", "integer"}, {"minimum", 1}, {"maximum", kMaxSide}};
  Json design_id = {{"type", "string"}, {"pattern", "^[a-z0-9-]{1,64}$"}, {"description", "the design's id"}};
  return Json::array({
      {{"name", "list_designs"},
       {"description", "Lists the designs in the library: their ids and names, oldest first."},
       {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}},
      {{"name", "create_design"},
       {"description", "Creates an empty design and returns it with its new id."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"name", {{"type", "string"}, {"minLength", 1}, {"maxLength", kMaxNameBytes}}},
           {"width", side},
           {"height", side}}},
         {"required", Json::array({"name"})}}}},
      {{"name", "get_design"},
       {"description", "Returns one design, as stored, by its id."},
       {"inputSchema", id_schema()}},
      {{"name", "delete_design"},
       {"description", "Deletes one design by its id."},
       {"inputSchema", id_schema()}},
      {{"name", "add_element"},
       {"description",
        "Adds an element (rect, ellipse, line, text or image) on top of a design and returns it as stored, "
        "with its id."},
       {"inputSchema",
        {{"type", "object"},
         {"properties", {{"design_id", design_id}, {"element", element_schema()}}},
         {"required", Json::array({"design_id", "element"})}}}},
      {{"name", "update_element"},
       {"description",
        "Changes keys of one element of a design (any key but id and type; a part of font is merged) and "
        "returns the element as stored."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"design_id", design_id},
           {"element_id", {{"type", "string"}}},
           {"set", {{"type", "object"}, {"description", "the keys to change, as in an element"}}}}},
         {"required", Json::array({"design_id", "element_id", "set"})}}}},
      {{"name", "remove_element"},
       {"description", "Removes one element from a design."},
       {"inputSchema",
        {{"type", "object"},
         {"properties", {{"design_id", design_id}, {"element_id", {{"type", "string"}}}}},
         {"required", Json::array({"design_id", "element_id"})}}}},
      {{"name", "set_background"},
       {"description", "Sets the background colour of a design."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"design_id", design_id},
           {"color",
            {{"type", "string"},
             {"pattern", "^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|#[0-9a-fA-F]{8})$"},
             {"description", "#rgb, #rrggbb or #rrggbbaa"}}}}},
         {"required", Json::array({"design_id", "color"})}}}},
      {{"name", "search_photos"},
       {"description",
        "Searches a stock-photo site for photos and returns up to 30, each with its image address, "
        "its author and the link to its page on the site. Needs the Vorel desktop app."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"query", {{"type", "string"}, {"minLength", 1}, {"maxLength", 200}, {"description", "what to look for"}}},
           {"site",
            {{"type", "string"},
             {"enum", Json::array({"unsplash", "pexels", "pixabay"})},
             {"default", "unsplash"},
             {"description", "the site to search"}}}}},
         {"required", Json::array({"query"})}}}},
  });
}

// Nothing is returned only when no name matches; a known tool that fails still returns a result.
// McpServer relies on that difference to try the render tools next.
std::optional<Json> DesignTools::call(const std::string& name, const Json& arguments) {
  if (name == "list_designs") {
    auto designs = store_.list();
    if (!designs) return failure(designs.error());
    return success({{"designs", summaries_json(*designs)}});
  }
  if (name == "create_design") {
    auto request = parse_new_design(arguments);
    if (!request) return failure(request.error());
    auto design = store_.create(*request);
    // list() and create() report plain strings, whereas get(), remove() and change() report a
    // DesignError whose message has to be taken out.
    return design ? success(*design) : failure(design.error());
  }
  if (name == "get_design" || name == "delete_design") {
    auto id = id_argument(arguments);
    if (!id) return failure(id.error());
    if (name == "get_design") {
      auto design = store_.get(*id);
      return design ? success(*design) : failure(design.error().message);
    }
    auto removed = store_.remove(*id);
    return removed ? success({{"deleted", *id}}) : failure(removed.error().message);
  }
  if (name == "add_element" || name == "update_element" || name == "remove_element" || name == "set_background")
    return call_element_tool(name, arguments);
  if (name == "search_photos") return call_photo_tool(arguments);
  return std::nullopt;
}

// Each step may stop the call, and the store is touched only in the last one, so bad arguments
// leave the design as it was. For example, remove_element with element_id a1 becomes {"client":
// "mcp", "ops": [{"op": "remove", "id": "a1"}]}.
std::optional<Json> DesignTools::call_element_tool(const std::string& name, const Json& arguments) {
  auto design_id = string_argument(arguments, "design_id");
  if (!design_id) return failure(design_id.error());
  auto op = element_op(name, arguments);
  if (!op) return failure(op.error());
  auto batch = parse_change_batch({{"client", "mcp"}, {"ops", Json::array({*op})}});
  if (!batch) return failure(batch.error());
  auto changed = store_.change(*design_id, *batch);
  if (!changed) return failure(changed.error().message);
  Json result = {{"version", (*changed)["version"]}};
  if (name == "remove_element") {
    // The element no longer exists, so its id is taken from the op that was sent.
    result["removed"] = (*op)["id"];
  } else if (name == "set_background") {
    // Reading color as a string and dereferencing the result both depend on change() having
    // succeeded; moved before that check, this line could throw or dereference an empty result.
    result["background"] = *colour_of(arguments["color"].get<std::string>(), false);  // accepted, so a colour
  } else {
    // The batch held exactly one op, so the first entry is the element it added or updated.
    result["element"] = (*changed)["elements"][0];
  }
  return success(result);
}

std::optional<Json> DesignTools::call_photo_tool(const Json& arguments) const {
  if (!arguments.contains("query") || !arguments["query"].is_string()) return failure("query must be a string");
  std::optional<std::string_view> site;
  // A missing site stays empty and parse_photo_query settles it; one that is present but not text,
  // null included, is refused.
  if (arguments.contains("site")) {
    if (!arguments["site"].is_string()) return failure("site must be unsplash, pexels or pixabay");
    // site is a view into the string held by arguments. get_ref keeps it pointing there;
    // get<std::string>() would make a temporary, and the view would dangle after this line.
    site = arguments["site"].get_ref<const std::string&>();
  }
  auto query = parse_photo_query(arguments["query"].get_ref<const std::string&>(), site);
  if (!query) return failure(query.error());
  auto found = photos_.search(*query);
  if (found) return success(*found);
  // Unavailable gets its own wording, since the remedy lies in how the engine was started; other
  // kinds pass on their own message.
  if (found.error().kind == PhotoSearchError::Kind::Unavailable)
    return failure("Photo search needs the Vorel desktop app; it is not available when the engine was started by an AI app.");
  return failure(found.error().message);
}

}  // namespace vorel::engine_program
