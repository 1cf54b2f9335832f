/*
 * Turns a stored design into a picture: reads it from the store, sends its JSON text through the
 * draw queue and maps what can go wrong onto an HTTP status. svg and png both read the design
 * first and then share drawn, which blocks until the queue answers. The design is thus fixed
 * before the wait, and a change stored while the request is queued is not in the picture.
 */
#include "render/renderer.h"

#include <algorithm>

#include "render/design_png.h"

namespace vorel::engine_program {

namespace {

// Called by drawn once Done is ruled out; bytes then holds the message rather than a picture.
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
  // A worker that could not be started says nothing about the design, so that is the server's
  // error; the other kind is put down to the design.
  if (refusal.worker == WorkerFailure::Kind::Unstartable) return {500, refusal.reason};
  return {422, "this design cannot be drawn: " + refusal.reason};
}

}  // namespace

std::string png_width_rule() {
  return "width must be a whole number from " + std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);
}

std::expected<std::string, RenderError> DesignRenderer::drawn(std::string_view id, const DrawRequest& request,
                                                              const StillWanted& still_wanted) const {
  // Checked before the queue, so that an oversized design takes no place in it.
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
  return drawn(id, DrawRequest{DrawKind::Svg, 0, {}, data_dir_.string(), json_text(*design)}, still_wanted);
}

std::expected<DesignPicture, RenderError> DesignRenderer::png(std::string_view id, std::optional<int> width,
                                                              int preferred, const StillWanted& still_wanted) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  if (width && (*width < kMinPngWidth || *width > kMaxPngWidth)) return std::unexpected(RenderError{400, png_width_rule()});
  // The store hands out only designs whose sides are whole numbers from 1 to 16384.
  const int design_width = design->at("width").get<int>(), design_height = design->at("height").get<int>();
  // With no width asked for, a design 800 wide starts from 800 when 4096 is preferred and from 400
  // when 400 is; default_png_width then decides.
  const int drawn_width =
      width ? *width : default_png_width(std::min(preferred, design_width), design_width, design_height);
  auto png = drawn(id,
                   DrawRequest{DrawKind::Png, drawn_width, draw_budget(queue_.limits()), data_dir_.string(),
                               json_text(*design)},
                   still_wanted);
  if (!png) return std::unexpected(png.error());
  // The design can be moved away here because the worker was given its text and the two sides were
  // copied out above.
  return DesignPicture{std::move(*png), drawn_width, png_height(drawn_width, design_width, design_height),
                       std::move(*design)};
}

}  // namespace vorel::engine_program
