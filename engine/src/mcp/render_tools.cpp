#include "mcp/render_tools.h"

#include <glib.h>

#include <algorithm>

#include "render/design_images.h"
#include "render/design_png.h"
#include "render/design_svg.h"

namespace vorel::engine_program {

namespace {

// What the AI app sees of a design when it asks for no width: enough to judge it by.
constexpr int kPreviewWidth = 1024;

RenderError render_error(const DrawingError& error) {
  switch (error.kind) {
    case DrawingError::Kind::BadWidth: return {400, error.message};
    case DrawingError::Kind::TooLarge: return {413, error.message};
    case DrawingError::Kind::Failed: break;
  }
  return {500, error.message};
}

const std::string kWidthRule =
    "width must be a whole number from " + std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);

Json tool_failure(const std::string& message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string encoded(text);
  g_free(text);
  return encoded;
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<std::string, RenderError> DesignRenderer::svg(std::string_view id) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  auto svg = design_svg(*design, asset_images(data_dir_));
  if (!svg) return std::unexpected(render_error(svg.error()));
  return std::move(*svg);
}

std::expected<DesignPicture, RenderError> DesignRenderer::png(std::string_view id, std::optional<int> width,
                                                              int preferred) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  auto layers = design_svg_layers(*design, asset_images(data_dir_));
  if (!layers) return std::unexpected(render_error(layers.error()));
  // The store hands out only designs whose sides are whole numbers from 1 to 16384.
  const int design_width = design->at("width").get<int>(), design_height = design->at("height").get<int>();
  const int drawn_width =
      width ? *width : default_png_width(std::min(preferred, design_width), design_width, design_height);
  auto png = svg_layers_to_png(*layers, drawn_width);
  if (!png) return std::unexpected(render_error(png.error()));
  return DesignPicture{std::move(*png), drawn_width, png_height(drawn_width, design_width, design_height),
                       std::move(*design)};
}

Json DesignRenderer::tool_descriptions() const {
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

std::optional<Json> DesignRenderer::call_tool(const std::string& name, const Json& arguments) const {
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
      return tool_failure(kWidthRule);
    width = given.get<int>();
  }
  if (format == "svg") {
    auto svg = this->svg(id);
    if (!svg) return tool_failure(svg.error().message);
    return Json{{"content", Json::array({{{"type", "text"}, {"text", std::move(*svg)}}})}, {"isError", false}};
  }
  auto picture = png(id, width, name == "render_design" ? kPreviewWidth : kMaxPngWidth);
  if (!picture) return tool_failure(picture.error().message);
  const Json& design = picture->design;
  const std::string summary = "The design " + json_text(design["name"]) + " (" + design["width"].dump() + " x " +
                              design["height"].dump() + ") drawn as a PNG of " + std::to_string(picture->width) +
                              " x " + std::to_string(picture->height) + " pixels.";
  return Json{{"content", Json::array({{{"type", "image"}, {"data", base64(picture->png)}, {"mimeType", "image/png"}},
                                       {{"type", "text"}, {"text", summary}}})},
              {"isError", false}};
}

std::string attachment_header(std::string_view name, std::string_view extension) {
  std::string ascii, encoded;
  for (unsigned char c : name) {
    // One "_" for each character that is not plain ASCII, not one for each of its bytes.
    if ((c & 0xc0) != 0x80)
      ascii += is_ascii_alnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_';
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  if (ascii.find_first_not_of("_ .") == std::string::npos) ascii = "design";
  return "attachment; filename=\"" + ascii + "." + std::string(extension) + "\"; filename*=UTF-8''" + encoded + "." +
         std::string(extension);
}

void install_render_routes(httplib::Server& server, const DesignRenderer& renderer) {
  auto answer_error = [](httplib::Response& res, const RenderError& error) {
    res.status = error.status;
    res.set_content(json_text({{"error", error.message}}), "application/json");
  };
  server.Get(R"(/api/designs/([^/]*)/render\.svg)",
             [&renderer, answer_error](const httplib::Request& req, httplib::Response& res) {
               auto svg = renderer.svg(req.matches[1].str());
               if (!svg) return answer_error(res, svg.error());
               // Opened on its own, an SVG of this origin must never run anything.
               res.set_header("Content-Security-Policy", "sandbox");
               res.set_header("Cache-Control", "no-cache");
               res.set_content(std::move(*svg), "image/svg+xml");
             });
  server.Get(R"(/api/designs/([^/]*)/render\.png)",
             [&renderer, answer_error](const httplib::Request& req, httplib::Response& res) {
               std::optional<int> width;
               if (req.has_param("width")) {
                 const std::string given = req.get_param_value("width");
                 if (given.empty() || given.size() > 5 || given.find_first_not_of("0123456789") != std::string::npos)
                   return answer_error(res, {400, kWidthRule});
                 width = std::stoi(given);
               }
               auto picture = renderer.png(req.matches[1].str(), width);
               if (!picture) return answer_error(res, picture.error());
               if (req.get_param_value("download") == "1")
                 res.set_header("Content-Disposition",
                                attachment_header(picture->design.at("name").get_ref<const std::string&>(), "png"));
               res.set_header("Cache-Control", "no-cache");
               res.set_content(std::move(picture->png), "image/png");
             });
}

}  // namespace vorel::engine_program
