#include "mcp/render_tools.h"

#include <glib.h>

#include "render/design_png.h"

namespace vorel::engine_program {

namespace {

// What the AI app sees of a design when it asks for no width: enough to judge it by.
constexpr int kPreviewWidth = 1024;

Json tool_failure(const std::string& message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string encoded(text);
  g_free(text);
  return encoded;
}

}  // namespace

Json RenderTools::descriptions() const {
  Json design_id = {{"type", "string"}, {"pattern", "^[a-z0-9-]{1,64}$"}, {"description", "the design's id"}};
  auto width = [](const std::string& description) {
    return Json{{"type", "integer"}, {"minimum", kMinPngWidth}, {"maximum", kMaxPngWidth}, {"description", description}};
  };
  return Json::array({
      {{"name", "render_design"},
       {"description",
        "Draws a design as a PNG picture, to see what it looks like. Images of stock-photo sites are drawn "
        "as grey boxes (the engine does not fetch them); images of the assets folder are drawn."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"design_id", design_id},
           {"width", width("the picture's width in pixels (default: the design's, at most " +
                           std::to_string(kPreviewWidth) + "); the height keeps the design's proportions")}}},
         {"required", Json::array({"design_id"})}}}},
      {{"name", "export_design"},
       {"description",
        "Exports a design: as a PNG picture (at the design's full width unless a width is given), or as SVG "
        "text."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"design_id", design_id},
           {"format", {{"type", "string"}, {"enum", Json::array({"png", "svg"})}}},
           {"width", width("png only: the picture's width in pixels (default: the design's, at most " +
                           std::to_string(kMaxPngWidth) + ")")}}},
         {"required", Json::array({"design_id", "format"})}}}},
  });
}

std::optional<Json> RenderTools::call(const std::string& name, const Json& arguments) {
  if (name != "render_design" && name != "export_design") return std::nullopt;
  if (!arguments.contains("design_id") || !arguments["design_id"].is_string())
    return tool_failure("design_id must be a string");
  const auto& id = arguments["design_id"].get_ref<const std::string&>();
  std::string format = "png";
  if (name == "export_design") {
    if (!arguments.contains("format") || (arguments["format"] != "png" && arguments["format"] != "svg"))
      return tool_failure("format must be \"png\" or \"svg\"");
    format = arguments["format"].get<std::string>();
  }
  std::optional<int> width;
  if (arguments.contains("width")) {
    const Json& given = arguments["width"];
    if (!given.is_number_integer() || given.get<long long>() < kMinPngWidth || given.get<long long>() > kMaxPngWidth)
      return tool_failure(png_width_rule());
    width = given.get<int>();
  }
  if (format == "svg") {
    auto svg = renderer_.svg(id);
    if (!svg) return tool_failure(svg.error().message);
    return Json{{"content", Json::array({{{"type", "text"}, {"text", std::move(*svg)}}})}, {"isError", false}};
  }
  auto picture = renderer_.png(id, width, name == "render_design" ? kPreviewWidth : kMaxPngWidth);
  if (!picture) return tool_failure(picture.error().message);
  const Json& design = picture->design;
  const std::string summary = "The design " + json_text(design["name"]) + " (" + design["width"].dump() + " x " +
                              design["height"].dump() + ") drawn as a PNG of " + std::to_string(picture->width) +
                              " x " + std::to_string(picture->height) + " pixels.";
  return Json{{"content", Json::array({{{"type", "image"}, {"data", base64(picture->png)}, {"mimeType", "image/png"}},
                                       {{"type", "text"}, {"text", summary}}})},
              {"isError", false}};
}

}  // namespace vorel::engine_program
