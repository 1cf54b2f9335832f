#include "render/renderer.h"

#include <algorithm>

#include "render/design_images.h"
#include "render/design_png.h"
#include "render/design_svg.h"

namespace vorel::engine_program {

namespace {

RenderError render_error(const DrawingError& error) {
  switch (error.kind) {
    case DrawingError::Kind::BadWidth: return {400, error.message};
    case DrawingError::Kind::TooLarge: return {413, error.message};
    case DrawingError::Kind::Failed: break;
  }
  return {500, error.message};
}

}  // namespace

std::string png_width_rule() {
  return "width must be a whole number from " + std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);
}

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

}  // namespace vorel::engine_program
