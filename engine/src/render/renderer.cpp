#include "render/renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "render/design_png.h"
#include "render/image_budget.h"
#include "render/picture_area.h"

namespace vorel::engine_program {

namespace {

RenderError render_error(const DrawAnswer& answer) {
  switch (answer.status) {
    case DrawStatus::BadWidth: return {400, answer.bytes};
    case DrawStatus::TooLarge: return {413, answer.bytes};
    case DrawStatus::Done:
    case DrawStatus::Failed: break;
  }
  return {500, answer.bytes};
}

RenderError render_error(const DrawRefusal& refusal) {
  switch (refusal.kind) {
    case DrawRefusal::Kind::Busy:
    case DrawRefusal::Kind::Abandoned:
      return {503, "the engine is drawing as many pictures as it can; try again in a moment"};
    case DrawRefusal::Kind::Worker: break;
  }
  if (refusal.worker == WorkerFailure::Kind::Unstartable) return {500, refusal.reason};
  return {422, "this design cannot be drawn: " + refusal.reason};
}

}  // namespace

std::string png_width_rule() {
  return "width must be a whole number from " + std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);
}

std::expected<std::string, RenderError> DesignRenderer::drawn(std::string_view id, const DrawRequest& request,
                                                              const StillWanted& still_wanted) const {
  if (request.design.size() + request.data_dir.size() + 64 > kMaxRequestFrame)
    return std::unexpected(RenderError{413, "the design is too large to draw"});
  auto answer = queue_.draw(id, request, still_wanted);
  if (!answer) return std::unexpected(render_error(answer.error()));
  if (answer->status != DrawStatus::Done) return std::unexpected(render_error(*answer));
  return std::move(answer->bytes);
}

std::expected<std::string, RenderError> DesignRenderer::svg(std::string_view id, const StillWanted& still_wanted) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  return drawn(id, DrawRequest{DrawKind::Svg, 0, {}, data_dir_.string(), json_text(*design), 0, std::nullopt}, still_wanted);
}

std::expected<DesignPicture, RenderError> DesignRenderer::png(std::string_view id, std::optional<int> width,
                                                              int preferred, const StillWanted& still_wanted) const {
  auto drawn_picture = picture(id, PictureRequest{PictureFormat::Png, width, preferred, 0, {}, {}}, still_wanted);
  if (!drawn_picture) return std::unexpected(drawn_picture.error());
  return DesignPicture{std::move(drawn_picture->bytes), drawn_picture->width, drawn_picture->height,
                       std::move(drawn_picture->design)};
}

std::expected<RenderedPicture, RenderError> DesignRenderer::picture(std::string_view id, const PictureRequest& request,
                                                                    const StillWanted& still_wanted) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  const auto& width = request.width;
  if (width && (*width < kMinPngWidth || *width > kMaxPngWidth)) return std::unexpected(RenderError{400, png_width_rule()});
  // The store hands out only designs whose sides are whole numbers from 1 to 16384.
  std::optional<DrawView> view;
  std::string drawn_design;
  if (!request.element_ids.empty()) {
    auto area = elements_area(*design, request.element_ids);
    if (!area) return std::unexpected(RenderError{400, area.error()});
    view = area->view;
    drawn_design = json_text(area->design);
  } else {
    if (request.region) {
      const DrawView& region = *request.region;
      if (!(region.width > 0 && region.height > 0 && region.width <= kMaxViewPlace && region.height <= kMaxViewPlace &&
            std::abs(region.x) <= kMaxViewPlace && std::abs(region.y) <= kMaxViewPlace))
        return std::unexpected(RenderError{400, "the region must be a box within " + std::to_string(int(kMaxViewPlace)) +
                                                    " units of the design's origin"});
      view = DrawView{region.x, region.y, region.width, region.height, true};
    }
    drawn_design = json_text(*design);
  }
  const DrawView shown = view ? *view
                              : DrawView{0, 0, design->at("width").get<double>(), design->at("height").get<double>(), true};
  const int own_width = static_cast<int>(std::clamp(std::round(shown.width), 1.0, double{kMaxPngWidth}));
  const int drawn_width =
      width ? *width : default_png_width(std::min(request.preferred, own_width), shown.width, shown.height);
  const bool jpeg = request.format == PictureFormat::Jpeg;
  DrawRequest draw_request{jpeg ? DrawKind::Jpeg : DrawKind::Png, drawn_width, draw_budget(queue_.limits()),
                           data_dir_.string(), std::move(drawn_design),
                           static_cast<std::uint32_t>(std::min<std::size_t>(request.max_bytes, UINT32_MAX)), view};
  auto bytes = drawn(id, draw_request, still_wanted);
  if (!bytes) return std::unexpected(bytes.error());
  // The worker may have made it smaller to fit max_bytes: its header says how large it is.
  auto size = raster_size(*bytes);
  if (!size) return std::unexpected(RenderError{500, "the drawing worker's picture has no size that can be read"});
  return RenderedPicture{std::move(*bytes),
                         jpeg ? "image/jpeg" : "image/png",
                         static_cast<int>(size->width),
                         static_cast<int>(size->height),
                         drawn_width,
                         shown,
                         std::move(*design)};
}

}  // namespace vorel::engine_program
