/*
 * Describes the tools to an MCP client and runs them by name against the design store and the
 * photo search. call picks the tool, checks the arguments that the store's parsers do not, and
 * wraps the outcome with success or failure. A tool that fails still gives a result, so an empty
 * optional means only that the name is unknown. The names and limits in descriptions are repeated
 * by hand from the code that enforces them, so both must change together.
 */
#include "design_tools.h"

namespace vorel::engine_program {

namespace {

// The same data goes out twice, as indented text and as structured JSON. The replace handler turns
// bytes that are not UTF-8 into U+FFFD, where a plain dump would throw.
Json success(const Json& structured) {
  return {{"content", Json::array({{{"type", "text"}, {"text", structured.dump(2, ' ', false, Json::error_handler_t::replace)}}})},
          {"structuredContent", structured},
          {"isError", false}};
}

Json failure(const std::string& message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

// The pattern states the rule of is_valid_design_id for the client's benefit; the store checks the
// id itself when a call arrives.
Json id_schema() {
  return {{"type", "object"},
          {"properties",
           {{"id", {{"type", "string"}, {"pattern", "^[a-z0-9-]{1,64}$"}, {"description", "the design's id"}}}}},
          {"required", Json::array({"id"})}};
}

// Checks presence and type only; a badly formed id is refused later by the store. contains comes
// first because operator[] on a const object must not be given a missing key.
std::expected<std::string, std::string> id_argument(const Json& arguments) {
  if (!arguments.contains("id") || !arguments["id"].is_string()) return std::unexpected("id must be a string");
  return arguments["id"].get<std::string>();
}

Json summaries_json(const std::vector<DesignSummary>& designs) {
  // Starts as an array so that an empty library gives [] and not null.
  Json list = Json::array();
  for (const auto& design : designs) list.push_back({{"id", design.id}, {"name", design.name}});
  return list;
}

}  // namespace

Json DesignTools::descriptions() const {
  // The same bounds as kMaxSide in designs.cpp. Neither side is listed as required, since
  // parse_new_design falls back to the defaults of NewDesign.
  Json side = {{"type", "integer"}, {"minimum", 1}, {"maximum", 16384}};
  return Json::array({
      {{"name", "list_designs"},
       {"description", "Lists the designs in the library: their ids and names, oldest first."},
       {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}},
      {{"name", "create_design"},
       {"description", "Creates an empty design and returns it with its new id."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"name", {{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}},
           {"width", side},
           {"height", side}}},
         {"required", Json::array({"name"})}}}},
      {{"name", "get_design"},
       {"description", "Returns one design, as stored, by its id."},
       {"inputSchema", id_schema()}},
      {{"name", "delete_design"},
       {"description", "Deletes one design by its id."},
       {"inputSchema", id_schema()}},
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
    return design ? success(*design) : failure(design.error());
  }
  // Both tools take just an id, so they share its check and part afterwards.
  if (name == "get_design" || name == "delete_design") {
    auto id = id_argument(arguments);
    if (!id) return failure(id.error());
    if (name == "get_design") {
      auto design = store_.get(*id);
      return design ? success(*design) : failure(design.error().message);
    }
    auto removed = store_.remove(*id);
    // The deleted id is sent back, as the store's remove returns no data of its own.
    return removed ? success({{"deleted", *id}}) : failure(removed.error().message);
  }
  if (name == "search_photos") return call_photo_tool(arguments);
  return std::nullopt;
}

// Each path returns a value, so call can pass the result on without it being mistaken for an
// unknown tool.
std::optional<Json> DesignTools::call_photo_tool(const Json& arguments) const {
  if (!arguments.contains("query") || !arguments["query"].is_string()) return failure("query must be a string");
  std::optional<std::string_view> site;
  if (arguments.contains("site")) {
    if (!arguments["site"].is_string()) return failure("site must be unsplash, pexels or pixabay");
    // `site` is a view into the string held by `arguments`. get_ref keeps it valid;
    // get<std::string>() would leave it pointing at a destroyed temporary. Without the key it
    // stays empty and parse_photo_query is told so.
    site = arguments["site"].get_ref<const std::string&>();
  }
  auto query = parse_photo_query(arguments["query"].get_ref<const std::string&>(), site);
  if (!query) return failure(query.error());
  auto found = photos_.search(*query);
  // Unavailable gets its own wording, which tells the user what to start; other kinds pass on the
  // search's message.
  if (found) return success(*found);
  if (found.error().kind == PhotoSearchError::Kind::Unavailable)
    return failure("Photo search needs the Vorel desktop app; it is not available when the engine was started by an AI app.");
  return failure(found.error().message);
}

}  // namespace vorel::engine_program
