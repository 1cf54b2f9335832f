/*
 * Turns a tool call's JSON arguments into a checked request, has the renderer draw it, and wraps
 * the result as an MCP answer. RenderTools::call passes the arguments through arguments_of, which
 * refuses bad input before the renderer is touched and hands the export options on to
 * export_arguments. The Arguments value that comes back is then read by both the renderer call and
 * the answer builder. Pictures, SVG text and PDFs each have their own builder, and all three
 * finish in answer(). The schemas sent by descriptions() are built from the same limit constants
 * as the checks, so a limit changed in one place changes in both.
 */
#include "mcp/render_tools.h"


#include <expected>

#include "designs/design_elements.h"
#include "mcp/base64.h"
#include "mcp/tool_results.h"
#include "render/design_png.h"

namespace vorel::engine_program {

namespace {

// What the AI app sees of a design when it asks for no width: enough to judge it by.
constexpr int kPreviewWidth = 1024;
// Some AI apps refuse an image past 1 MB, and the answer carries it as base64, a third
// larger than the file: a preview's file is held under this, so the base64 text is under 1 MB.
constexpr std::size_t kPreviewBytes = 750'000;
// A PDF comes back whole inside the answer, as base64: past this it is refused.
constexpr std::size_t kExportPdfBytes = 10'000'000;
// A region lies within the reach of elements (design_elements.h).
constexpr long long kMaxRegionPlace = static_cast<long long>(kMaxPlace);

// The pattern and the words beside it state the same rule twice, once for the client's validator
// and once for the model, so they must be changed together.
Json design_id_schema() {
  return {{"type", "string"},
          {"pattern", "^[a-z0-9-]{1,64}$"},
          {"description", "the design's id, as list_designs gives it (1 to 64 characters of a-z, 0-9 and -)"}};
}

Json element_ids_schema() {
  return {{"type", "array"},
          {"minItems", 1},
          {"maxItems", kMaxElements},
          {"items",
           {{"type", "string"},
            {"pattern", "^[A-Za-z0-9_-]{1,64}$"},
            {"description", "an element's id (1 to 64 characters of A-Z, a-z, 0-9, _ and -)"}}},
          {"description", "draw only these elements of the design (1 to " + std::to_string(kMaxElements) +
                              " ids, as get_design or get_selection gives them), cropped to the box they cover "
                              "(rotation and strokes counted), with nothing around them: the rest is transparent "
                              "(white in a JPEG). Not with region"}};
}

// Positions may be negative, as a region can start left of or above the design's origin, but sides
// start at 1, so an empty region cannot be asked for. These are the bounds region_of applies again
// on the arguments themselves.
Json region_schema() {
  auto place = [](const std::string& what) {
    return ranged_integer_schema(-kMaxRegionPlace, kMaxRegionPlace, what + " in design pixels");
  };
  auto side = [](const std::string& what) { return ranged_integer_schema(1, kMaxRegionPlace, what + " in design pixels"); };
  return {{"type", "object"},
          {"properties",
           {{"x", place("the region's left edge")},
            {"y", place("the region's top edge")},
            {"width", side("the region's width")},
            {"height", side("the region's height")}}},
          {"required", Json::array({"x", "y", "width", "height"})},
          {"additionalProperties", false},
          {"description", "draw only this part of the design's plane, over its background (x, y, width and height, "
                          "each required). Not with element_ids"}};
}

// Both tools share this one schema, and with_svg only widens the list of formats. Keys that some
// formats leave out say so in their descriptions, such as page for a PDF alone.
Json picture_output_schema(bool with_svg) {
  Json number = {{"type", "number"}};
  Json formats = with_svg ? Json::array({"png", "jpeg", "svg", "pdf"}) : Json::array({"png", "jpeg"});
  Json properties = {
      {"design_id", {{"type", "string"}, {"description", "the design drawn"}}},
      {"name", {{"type", "string"}, {"description", "the design's name (not for svg)"}}},
      {"page",
       {{"type", "object"},
        {"properties", {{"width", number}, {"height", number}}},
        {"description", "pdf only: the page's size in points (1/72 inch), the design's at 96 pixels to the inch"}}},
      {"format", {{"type", "string"}, {"enum", formats}, {"description", "the picture's format"}}},
      {"width", {{"type", "integer"}, {"description", "the picture's width in pixels (not for svg)"}}},
      {"height", {{"type", "integer"}, {"description", "the picture's height in pixels (not for svg)"}}},
      {"bytes", {{"type", "integer"}, {"description", "the size of the picture's file"}}},
      {"shown",
       {{"type", "object"},
        {"properties", {{"x", number}, {"y", number}, {"width", number}, {"height", number}}},
        {"description", "the part of the design's plane drawn, in design pixels (not for svg)"}}},
      {"made_smaller",
       {{"type", "boolean"},
        {"description", "true when the picture was made narrower than asked so that its file stays under the limit"}}},
      {"summary", {{"type", "string"}, {"description", "the same in words"}}}};
  // Only the keys that picture_answer, svg_answer and pdf_answer all set can be required. An SVG
  // answer has no name, width or height, so adding one of those here would make it break its own
  // schema.
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", Json::array({"design_id", "format", "bytes", "summary"})}};
}

// What arguments_of found in a call. It carries the requests of both tools: render_design uses
// picture, while export_design uses exported and max_svg_bytes.
struct Arguments {
  std::string id;
  // Kept as the caller's own word because the answer repeats it and call() branches on it. The
  // default is reached by render_design only, since export_design must name a format.
  std::string format = "png";
  // For export_design this only carries the width as far as export_arguments. Its element_ids and
  // region then stay unset, which is how picture_answer knows that the whole design was drawn.
  PictureRequest picture;
  ExportRequest exported;                     // export_design's
  std::size_t max_svg_bytes = kAnswerBudget;  // what an SVG answer may hold
};

// The most SVG text an answer holds when the caller asks for more than the budget.
constexpr std::size_t kMaxSvgAnswerBytes = 8u << 20;

// Both bounds are inclusive, and the error text names them so that the model can correct its call.
// A number written with a fraction, even 800.0, is refused, because it is parsed as a
// floating-point value.
std::expected<long long, std::string> whole_number(const Json& value, const std::string& name, long long low,
                                                   long long high) {
  // The type test must come first: get<long long>() throws on a string or an object, and the short
  // circuit keeps it from running on one.
  if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
    return std::unexpected(name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value.get<long long>();
}

// Every failure gives the same sentence, the whole rule, whichever id was at fault. The ids keep
// the caller's order, and whether the design really has them is not decided here.
std::expected<std::vector<std::string>, std::string> element_ids_of(const Json& given) {
  const std::string rule = "element_ids must be a list of 1 to " + std::to_string(kMaxElements) +
                           " element ids, each 1 to 64 characters of A-Z, a-z, 0-9, _ and -";
  // The count is checked before the loop, so neither the reserve nor the copying goes past
  // kMaxElements.
  if (!given.is_array() || given.empty() || given.size() > kMaxElements) return std::unexpected(rule);
  std::vector<std::string> ids;
  ids.reserve(given.size());
  for (const Json& id : given) {
    // get_ref throws when the value is not a string, so is_string() has to be tested before it.
    if (!id.is_string() || !is_valid_element_id(id.get_ref<const std::string&>())) return std::unexpected(rule);
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Reads the four numbers in a fixed order, whatever order the caller wrote them in. For example,
// {"height": 100, "width": 200, "y": 0, "x": -10} gives a view starting at -10, 0 that is 200 wide
// and 100 high.
std::expected<DrawView, std::string> region_of(const Json& given) {
  if (!given.is_object()) return std::unexpected("region must be an object of x, y, width and height");
  // A misspelt key is reported by name here; without this, "widht" would only show up as a missing
  // width.
  if (auto unknown = unknown_argument(given, {"x", "y", "width", "height"}))
    return std::unexpected("region: " + *unknown);
  double values[4];
  int at = 0;
  // The order of these keys matters twice: the first two are taken as places, and values is handed
  // to DrawView by position.
  for (const char* key : {"x", "y", "width", "height"}) {
    if (!given.contains(key)) return std::unexpected(std::string("region needs ") + key);
    // For x and y, at is 0 and 1, so the lower bound is -kMaxRegionPlace. For width and height it
    // is 2 and 3, and the lower bound becomes 1.
    const bool place = at < 2;
    auto value = whole_number(given[key], std::string("region's ") + key, place ? -kMaxRegionPlace : 1, kMaxRegionPlace);
    if (!value) return std::unexpected(value.error());
    values[at++] = static_cast<double>(*value);
  }
  return DrawView{values[0], values[1], values[2], values[3], true};
}

// export_design's options after its format and width; what they mean together is the
// renderer's to judge (export_options_problem).
std::expected<Arguments, std::string> export_arguments(const Json& arguments, Arguments out) {
  // The dereference relies on arguments_of having already accepted the format as one of the four
  // export formats. Called with an unchecked format, this could read an empty result.
  out.exported.format = *export_format(out.format);
  out.exported.width = out.picture.width;
  // Each option that is absent leaves the default of ExportRequest in place, so only what the
  // caller gave is range-checked and written.
  if (arguments.contains("scale")) {
    auto scale = whole_number(arguments["scale"], "scale", kMinExportScale, kMaxExportScale);
    if (!scale) return std::unexpected(scale.error());
    out.exported.scale = static_cast<int>(*scale);
  }
  if (arguments.contains("quality")) {
    auto quality = whole_number(arguments["quality"], "quality", kMinJpegQuality, kMaxJpegQuality);
    if (!quality) return std::unexpected(quality.error());
    out.exported.quality = static_cast<int>(*quality);
  }
  // Only a JSON boolean will do: the string "true" or the number 1 is refused rather than
  // converted.
  if (arguments.contains("transparent")) {
    if (!arguments["transparent"].is_boolean()) return std::unexpected("transparent must be true or false");
    out.exported.transparent = arguments["transparent"].get<bool>();
  }
  if (arguments.contains("max_bytes")) {
    if (out.format != "svg") return std::unexpected("max_bytes is for svg only");
    // The lower bound is the default itself, so a caller can raise the limit on SVG text but not
    // lower it. The upper bound is 8 x 1,048,576 = 8,388,608 bytes.
    auto most = whole_number(arguments["max_bytes"], "max_bytes", kAnswerBudget, kMaxSvgAnswerBytes);
    if (!most) return std::unexpected(most.error());
    out.max_svg_bytes = static_cast<std::size_t>(*most);
  }
  // The limit travels with the request, so a PDF that is too large comes back as the renderer's
  // error and not as a file to be measured here.
  if (out.exported.format == ExportFormat::Pdf) out.exported.max_bytes = kExportPdfBytes;
  // This has to stay after the options above are filled in, because it judges them together, such
  // as a width given along with a scale.
  if (auto problem = export_options_problem(out.exported)) return std::unexpected(*problem);
  return out;
}

// The arguments of either tool, checked: render_design takes a part to show, export_design
// svg too as a format.
std::expected<Arguments, std::string> arguments_of(const std::string& tool, const Json& arguments) {
  const bool preview = tool == "render_design";
  // Each list must match the properties that descriptions() publishes for the tool. An argument
  // added to the schema alone would be refused here as unknown.
  auto unknown = preview ? unknown_argument(arguments, {"design_id", "width", "format", "element_ids", "region"})
                         : unknown_argument(arguments, {"design_id", "format", "width", "scale", "quality", "transparent", "max_bytes"});
  if (unknown) return std::unexpected(*unknown);
  Arguments out;
  if (!arguments.contains("design_id") || !arguments["design_id"].is_string())
    return std::unexpected("design_id must be a string");
  out.id = arguments["design_id"].get<std::string>();
  // With no format, render_design skips this block and keeps "png". export_design enters it, gets
  // a null from value(), matches no known format and is told which ones there are.
  if (arguments.contains("format") || !preview) {
    const Json format = arguments.value("format", Json());
    // Comparing Json with a string literal is simply false for a number, a null or an object. Once
    // known is true the value is therefore a string, and the get<std::string>() below cannot
    // throw.
    const bool known = format == "png" || format == "jpeg" || (!preview && (format == "svg" || format == "pdf"));
    if (!known)
      return std::unexpected(preview ? "format must be \"png\" or \"jpeg\""
                                     : "format must be \"png\", \"jpeg\", \"svg\" or \"pdf\"");
    out.format = format.get<std::string>();
  }
  // "svg" and "pdf" also fall to Png here, which has no effect: call() sets the format of an
  // exported picture from exported.format.
  out.picture.format = out.format == "jpeg" ? PictureFormat::Jpeg : PictureFormat::Png;
  if (arguments.contains("width")) {
    auto width = whole_number(arguments["width"], "width", kMinPngWidth, kMaxPngWidth);
    if (!width) return std::unexpected(width.error());
    out.picture.width = static_cast<int>(*width);
  }
  // Only render_design goes on from here. An export thus never gets the preview's width or file
  // limit, nor a part of the design to draw.
  if (!preview) return export_arguments(arguments, std::move(out));
  out.picture.preferred = preview ? kPreviewWidth : kMaxPngWidth;
  out.picture.max_bytes = preview ? kPreviewBytes : 0;
  // Tested before either is parsed, so a call with both hears about the conflict and not about a
  // detail in one of them.
  if (arguments.contains("element_ids") && arguments.contains("region"))
    return std::unexpected("give element_ids or region, not both");
  if (arguments.contains("element_ids")) {
    auto ids = element_ids_of(arguments["element_ids"]);
    if (!ids) return std::unexpected(ids.error());
    out.picture.element_ids = std::move(*ids);
  }
  if (arguments.contains("region")) {
    auto region = region_of(arguments["region"]);
    if (!region) return std::unexpected(region.error());
    out.picture.region = *region;
  }
  return out;
}

Json tool_description(const std::string& name, const std::string& title, const std::string& description, Json input,
                      Json output) {
  return {{"name", name},
          {"title", title},
          {"description", description},
          {"inputSchema", std::move(input)},
          {"outputSchema", std::move(output)},
          {"annotations", read_only_tool_annotations()}};
}

}  // namespace

// The sizes in the texts are worked out from the constants: kPreviewBytes / 1000 reads as 750 kB
// and kExportPdfBytes / 1'000'000 as 10 MB. These are whole-number divisions, so a limit that is
// not a round number would be rounded down in the text.
Json RenderTools::descriptions() const {
  const std::string widths = std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);
  return Json::array({
      tool_description(
          "render_design", "Look at a design",
          "Draws a design, some of its elements or a region of it as a PNG (or JPEG) picture, to see what it looks "
          "like. By default the whole design at its own width, at most " +
              std::to_string(kPreviewWidth) +
              " pixels wide; the picture is made narrower whenever its file would be over " +
              std::to_string(kPreviewBytes / 1000) +
              " kB (under 1 MB as base64), and the answer says so. Images of stock-photo sites are drawn as grey "
              "boxes (the engine does not fetch them); images of the assets folder are drawn.",
          {{"type", "object"},
           {"properties",
            {{"design_id", design_id_schema()},
             {"width", ranged_integer_schema(kMinPngWidth, kMaxPngWidth,
                                             "the picture's width in pixels (default: the width of what is drawn, "
                                             "in design pixels, at most " +
                                                 std::to_string(kPreviewWidth) +
                                                 "); the height keeps its proportions")},
             {"format",
              {{"type", "string"},
               {"enum", Json::array({"png", "jpeg"})},
               {"default", "png"},
               {"description", "png (the default) or jpeg: smaller for photos, without transparency"}}},
             {"element_ids", element_ids_schema()},
             {"region", region_schema()}}},
           {"required", Json::array({"design_id"})},
           {"additionalProperties", false}},
          picture_output_schema(false)),
      tool_description(
          "export_design", "Export a design",
          "Exports a whole design: as a PNG or JPEG picture (at the design's full width, at most " +
              std::to_string(kMaxPngWidth) + " pixels, unless a width or a scale is given), as SVG text, or as a "
              "one-page PDF of the design's size (shapes and text as vectors, images embedded; at most " +
              std::to_string(kExportPdfBytes / 1'000'000) + " MB, answered as an embedded resource).",
          {{"type", "object"},
           {"properties",
            {{"design_id", design_id_schema()},
             {"format",
              {{"type", "string"},
               {"enum", Json::array({"png", "jpeg", "svg", "pdf"})},
               {"description", "png, jpeg (no transparency), svg or pdf"}}},
             {"width", ranged_integer_schema(kMinPngWidth, kMaxPngWidth,
                                             "png and jpeg only: the picture's width in pixels (default: the "
                                             "design's, at most " +
                                                 std::to_string(kMaxPngWidth) + "). Not with scale")},
             {"scale", ranged_integer_schema(kMinExportScale, kMaxExportScale,
                                             "png and jpeg only: pixels per design pixel, e.g. 2 for a picture twice "
                                             "the design's width and height; the picture must stay within " +
                                                 std::to_string(kMaxPngWidth) + " pixels wide, " +
                                                 std::to_string(kMaxPngHeight) + " high and " +
                                                 std::to_string(kMaxPngPixels >> 20) + " Mi pixels. Not with width")},
             {"quality", ranged_integer_schema(kMinJpegQuality, kMaxJpegQuality,
                                               "jpeg only: higher is finer and larger (default " +
                                                   std::to_string(kJpegQuality) + ")")},
             {"transparent",
              {{"type", "boolean"},
               {"description", "png only: true to leave out the design's background, so that what no element "
                               "covers is transparent (default false)"}}},
             {"max_bytes", ranged_integer_schema(static_cast<long long>(kAnswerBudget),
                                                 static_cast<long long>(kMaxSvgAnswerBytes),
                                                 "svg only: the most SVG text the answer may hold (default " +
                                                     std::to_string(kAnswerBudget) +
                                                     "); a larger SVG is refused with its size, so that apps "
                                                     "that cut long answers never get half a file")}}},
           {"required", Json::array({"design_id", "format"})},
           {"additionalProperties", false}},
          picture_output_schema(true)),
  });
}

namespace {

// The structured part is sent twice, once as structuredContent and once as text after the picture
// or file, so a client that reads only content still gets the size, format and summary.
Json answer(Json first, const Json& structured) {
  return Json{{"content", Json::array({std::move(first), {{"type", "text"}, {"text", json_text(structured)}}})},
              {"structuredContent", structured},
              {"isError", false}};
}

// Serves both tools. The design must hold name, width and height, since operator[] on a const Json
// does not add a missing key or report it.
Json picture_answer(const RenderedPicture& picture, const Arguments& given) {
  const Json& design = picture.design;
  // asked_width is the width aimed at before the file limit was applied. If 1024 was aimed at and
  // 700 drawn, made_smaller is true and the summary says "narrower than 1024".
  const bool smaller = picture.width < picture.asked_width;
  std::string summary = "The design " + json_text(design["name"]) + " (" + design["width"].dump() + " x " +
                        design["height"].dump() + ")";
  // The trailing comma closes the aside, so with two ids the sentence runs "..., 2 of its elements
  // alone, drawn as a PNG of ...". A whole design adds nothing.
  if (!given.picture.element_ids.empty())
    summary += ", " + std::to_string(given.picture.element_ids.size()) + " of its elements alone,";
  else if (given.picture.region)
    summary += ", a region of it,";
  summary += " drawn as a " + std::string(given.format == "jpeg" ? "JPEG" : "PNG") + " of " +
             std::to_string(picture.width) + " x " + std::to_string(picture.height) + " pixels";
  if (smaller) summary += " (narrower than " + std::to_string(picture.asked_width) + " to keep its file small)";
  summary += ".";
  // This is the part the renderer reports as drawn, not the region asked for. It lets the caller
  // turn a position in the picture back into design pixels.
  const DrawView& shown = picture.shown;
  Json structured = {{"design_id", given.id},
                     {"name", design["name"]},
                     {"format", given.format},
                     {"width", picture.width},
                     {"height", picture.height},
                     {"bytes", picture.bytes.size()},
                     {"shown",
                      {{"x", number_json(shown.x)},
                       {"y", number_json(shown.y)},
                       {"width", number_json(shown.width)},
                       {"height", number_json(shown.height)}}},
                     {"made_smaller", smaller},
                     {"summary", summary}};
  return answer({{"type", "image"}, {"data", base64(picture.bytes)}, {"mimeType", std::string(picture.mime_type)}},
                structured);
}

// Too long a text is refused whole and never cut, because part of an SVG is not a usable file. The
// refusal is a tool failure that names the size, so the model can ask again.
Json svg_answer(std::string svg, const Arguments& given) {
  if (svg.size() > given.max_svg_bytes)
    return tool_failure("The SVG of this design is " + std::to_string(svg.size()) + " bytes, more than the " +
                        std::to_string(given.max_svg_bytes) + " this answer may hold. Ask again with max_bytes of " +
                        std::to_string(std::min(svg.size(), kMaxSvgAnswerBytes)) + " (at most " +
                        std::to_string(kMaxSvgAnswerBytes) + "), or export it as png, jpeg or pdf.");
  // This has to be built before the return below, which moves svg away and leaves its size no
  // longer meaningful.
  Json structured = {{"design_id", given.id},
                     {"format", "svg"},
                     {"bytes", svg.size()},
                     {"summary", "The design as SVG text of " + std::to_string(svg.size()) + " bytes."}};
  return answer({{"type", "text"}, {"text", std::move(svg)}}, structured);
}

// The PDF as an embedded resource, its address the design's with the file's name.
Json pdf_answer(const ExportedFile& file, const Arguments& given) {
  // The page size is the design's size converted to points. By the 96 pixels and 72 points to the
  // inch named in the output schema, a design of 800 x 600 pixels gets a page of 600 x 450 points.
  const double page_width = file.width * kPdfPointsPerPixel, page_height = file.height * kPdfPointsPerPixel;
  std::string summary = "The design " + json_text(file.design["name"]) + " (" + std::to_string(file.width) + " x " +
                        std::to_string(file.height) + ") as a PDF of one page of " + number_json(page_width).dump() +
                        " x " + number_json(page_height).dump() + " points, " + std::to_string(file.bytes.size()) +
                        " bytes.";
  Json structured = {{"design_id", given.id},
                     {"name", file.design["name"]},
                     {"format", "pdf"},
                     {"bytes", file.bytes.size()},
                     {"page", {{"width", number_json(page_width)}, {"height", number_json(page_height)}}},
                     {"summary", summary}};
  return answer({{"type", "resource"},
                 {"resource",
                  {{"uri", "vorel://design/" + given.id + "/export.pdf"},
                   {"mimeType", "application/pdf"},
                   {"blob", base64(file.bytes)}}}},
                structured);
}

}  // namespace

// An empty optional means that the name is not one of this set's tools. Bad arguments and renderer
// errors are different: they come back as a tool failure carrying the message, which the model can
// read and act on.
std::optional<Json> RenderTools::call(const std::string& name, const Json& arguments) {
  if (name != "render_design" && name != "export_design") return std::nullopt;
  auto given = arguments_of(name, arguments);
  if (!given) return tool_failure(given.error());
  if (name == "render_design") {
    auto picture = renderer_.picture(given->id, given->picture);
    if (!picture) return tool_failure(picture.error().message);
    return picture_answer(*picture, *given);
  }
  // Only the id goes to the renderer, because the size limit applies to the finished text and is
  // checked in svg_answer.
  if (given->format == "svg") {
    auto svg = renderer_.svg(given->id);
    if (!svg) return tool_failure(svg.error().message);
    return svg_answer(std::move(*svg), *given);
  }
  if (given->format == "pdf") {
    auto file = renderer_.export_file(given->id, given->exported);
    if (!file) return tool_failure(file.error().message);
    return pdf_answer(*file, *given);
  }
  // A picture: the same answer as render_design's, of the whole design.
  PictureRequest asked;
  // Only these five fields are carried over. The others, among them preferred and max_bytes, keep
  // the defaults of PictureRequest, so the preview's limits do not apply to an export.
  asked.format = given->exported.format == ExportFormat::Jpeg ? PictureFormat::Jpeg : PictureFormat::Png;
  asked.width = given->exported.width;
  asked.scale = given->exported.scale;
  asked.quality = given->exported.quality;
  asked.transparent = given->exported.transparent;
  auto picture = renderer_.picture(given->id, asked);
  if (!picture) return tool_failure(picture.error().message);
  // SVG and PDF have returned by now, so given->format is "png" or "jpeg", the two that
  // picture_answer can name.
  return picture_answer(*picture, *given);
}

}  // namespace vorel::engine_program
