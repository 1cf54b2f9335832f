/*
 * Turns requests for pictures and exported files into work for the drawing queue, and its outcomes
 * into bytes or an error with an HTTP status. Requests take the design from the store, have their
 * options checked, and are packed into a DrawRequest that goes through drawn(), the one place that
 * calls the queue. PNG and JPEG exports go by way of picture(), which settles the area shown and
 * the width in pixels; SVG and PDF skip that, as they have no pixel width. The design that was
 * drawn travels back with the picture or file, so a caller need not read it again.
 */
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

// The worker did answer here, and its bytes hold the message instead of a picture. A status other
// than the two named gives 500.
RenderError render_error(const DrawAnswer& answer) {
  switch (answer.status) {
    case DrawStatus::BadWidth: return {400, answer.bytes};
    case DrawStatus::TooLarge: return {413, answer.bytes};
    case DrawStatus::Done:
    case DrawStatus::Failed: break;
  }
  return {500, answer.bytes};
}

// No picture came from the queue here. A full queue and an asker that left give the same 503; a
// worker that could not be started is the engine's failure (500), while one that broke down over
// the picture puts it on the design (422).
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

std::string range_rule(const std::string& name, int low, int high) {
  return name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// What is wrong with the options of a picture, whatever asks for it.
std::optional<std::string> picture_options_problem(const PictureRequest& request) {
  // The range of `width` is not looked at here: picture() and export_options_problem() each check
  // it themselves before they call this.
  if (request.scale && request.width) return "give a width or a scale, not both";
  if (request.scale && (*request.scale < kMinExportScale || *request.scale > kMaxExportScale))
    return range_rule("scale", kMinExportScale, kMaxExportScale);
  // An option that the format cannot honour is refused rather than ignored, so the caller learns
  // that it had no effect.
  if (request.quality && request.format != PictureFormat::Jpeg) return std::string("quality is for jpeg only");
  if (request.quality && (*request.quality < kMinJpegQuality || *request.quality > kMaxJpegQuality))
    return range_rule("quality", kMinJpegQuality, kMaxJpegQuality);
  if (request.transparent && request.format != PictureFormat::Png)
    return std::string("transparent is for png only: a JPEG has no transparency");
  return std::nullopt;
}

// The width of a picture `scale` times as wide as `shown`, or why it cannot be drawn.
std::expected<int, RenderError> scaled_width(const DrawView& shown, int scale) {
  // The width stays a double until it has been checked, since converting one beyond int's range is
  // undefined. The clamp serves only the height's calculation; the limits below are compared with
  // the unclamped width. A view 800 wide at 2x gives 1600.
  const double width = std::round(shown.width * scale);
  const int height = png_height(static_cast<int>(std::clamp(width, 1.0, 1e9)), shown.width, shown.height);
  // The product is taken in 64 bits, and only once both sides are within their own limits.
  if (width > kMaxPngWidth || height > kMaxPngHeight ||
      static_cast<std::int64_t>(width) * height > kMaxPngPixels)
    return std::unexpected(RenderError{
        413, "at " + std::to_string(scale) + "x the picture would be " + std::to_string(static_cast<long long>(width)) +
                 " x " + std::to_string(height) + " pixels, more than the limits (" + std::to_string(kMaxPngWidth) +
                 " pixels wide, " + std::to_string(kMaxPngHeight) + " high, " + std::to_string(kMaxPngPixels >> 20) +
                 " Mi pixels): choose a smaller scale"});
  // A very narrow view can round to fewer pixels than the least width allowed, even to 0, and is
  // raised to it instead of refused.
  return std::max(kMinPngWidth, static_cast<int>(width));
}

}  // namespace

// Names match exactly, in lower case: "jpg" or "PNG" gives nothing. export_format_name() is the
// way back and must be kept in step with this list.
std::optional<ExportFormat> export_format(std::string_view name) {
  if (name == "png") return ExportFormat::Png;
  if (name == "jpeg") return ExportFormat::Jpeg;
  if (name == "svg") return ExportFormat::Svg;
  if (name == "pdf") return ExportFormat::Pdf;
  return std::nullopt;
}

// PDF leaves the switch and is named after it, so the function returns a name on every path.
std::string_view export_format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::Png: return "png";
    case ExportFormat::Jpeg: return "jpeg";
    case ExportFormat::Svg: return "svg";
    case ExportFormat::Pdf: break;
  }
  return "pdf";
}

namespace {

// Meant for PNG and JPEG only: any other format would come out as PNG. Fields not set here keep
// PictureRequest's defaults.
PictureRequest picture_of(const ExportRequest& request) {
  PictureRequest picture;
  picture.format = request.format == ExportFormat::Jpeg ? PictureFormat::Jpeg : PictureFormat::Png;
  picture.width = request.width;
  picture.scale = request.scale;
  picture.quality = request.quality;
  picture.transparent = request.transparent;
  return picture;
}

}  // namespace

// SVG and PDF take none of the picture options, so the first one given is named in the refusal.
// PNG and JPEG go on to the rules that picture() applies too, which gives both ways in the same
// words.
std::optional<std::string> export_options_problem(const ExportRequest& request) {
  const bool picture = request.format == ExportFormat::Png || request.format == ExportFormat::Jpeg;
  const std::string format(export_format_name(request.format));
  if (!picture && request.width) return "width is for png and jpeg, not " + format;
  if (!picture && request.scale) return "scale is for png and jpeg, not " + format;
  if (!picture && request.quality) return "quality is for jpeg only, not " + format;
  if (!picture && request.transparent) return "transparent is for png only, not " + format;
  if (!picture) return std::nullopt;
  // Must come before the shared check, which does not cover the range of the width.
  if (request.width && (*request.width < kMinPngWidth || *request.width > kMaxPngWidth)) return png_width_rule();
  return picture_options_problem(picture_of(request));
}

std::string png_width_rule() {
  return "width must be a whole number from " + std::to_string(kMinPngWidth) + " to " + std::to_string(kMaxPngWidth);
}

// Every drawing ends up here. There are two ways to fail: the queue gives no answer at all, or the
// worker answers with a status other than Done; each has its own render_error().
std::expected<std::string, RenderError> DesignRenderer::drawn(std::string_view id, const DrawRequest& request,
                                                              const StillWanted& still_wanted) const {
  // Measured before the queue is asked, so that a design too large for a request frame takes no
  // place in it and keeps no worker busy.
  if (request.design.size() + request.data_dir.size() + 64 > kMaxRequestFrame)
    return std::unexpected(RenderError{413, "the design is too large to draw"});
  auto answer = queue_.draw(id, request, still_wanted);
  if (!answer) return std::unexpected(render_error(answer.error()));
  if (answer->status != DrawStatus::Done) return std::unexpected(render_error(*answer));
  return std::move(answer->bytes);
}

// The width is 0 and there is no view, as an SVG is drawn whole and without a size in pixels.
std::expected<std::string, RenderError> DesignRenderer::svg(std::string_view id, const StillWanted& still_wanted) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  return drawn(id, DrawRequest{DrawKind::Svg, 0, {}, data_dir_.string(), json_text(*design), 0, std::nullopt},
               still_wanted);
}

// A plain PNG of the whole design with its background. `preferred` counts only when `width` is
// empty.
std::expected<DesignPicture, RenderError> DesignRenderer::png(std::string_view id, std::optional<int> width,
                                                              int preferred, const StillWanted& still_wanted) const {
  // The fields are given by position: no scale, no quality, not transparent, then the preferred
  // width, no byte limit, no region and no element ids. A field added in the middle of
  // PictureRequest would shift them.
  auto drawn_picture = picture(id, PictureRequest{PictureFormat::Png, width, {}, {}, false, preferred, 0, {}, {}}, still_wanted);
  if (!drawn_picture) return std::unexpected(drawn_picture.error());
  return DesignPicture{std::move(drawn_picture->bytes), drawn_picture->width, drawn_picture->height,
                       std::move(drawn_picture->design)};
}

// The store is asked first, so an unknown design is reported before any fault in the options. What
// is shown is settled next, then the width, because both the default width and a scale are
// measured on the shown box.
std::expected<RenderedPicture, RenderError> DesignRenderer::picture(std::string_view id, const PictureRequest& request,
                                                                    const StillWanted& still_wanted) const {
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  const auto& width = request.width;
  if (width && (*width < kMinPngWidth || *width > kMaxPngWidth)) return std::unexpected(RenderError{400, png_width_rule()});
  if (auto problem = picture_options_problem(request)) return std::unexpected(RenderError{400, *problem});
  // The store hands out only designs whose sides are whole numbers from 1 to 16384.
  std::optional<DrawView> view;
  std::string drawn_design;
  // Named elements take precedence: a region in the same request is not looked at, and the
  // background is left out whether or not `transparent` was set.
  if (!request.element_ids.empty()) {
    auto area = elements_area(*design, request.element_ids);
    if (!area) return std::unexpected(RenderError{400, area.error()});
    view = area->view;
    drawn_design = json_text(area->design);
  } else {
    if (request.region) {
      const DrawView& region = *request.region;
      // Written as a negated list of what must hold, so that a NaN, for which every comparison is
      // false, is refused too.
      if (!(region.width > 0 && region.height > 0 && region.width <= kMaxViewPlace && region.height <= kMaxViewPlace &&
            std::abs(region.x) <= kMaxViewPlace && std::abs(region.y) <= kMaxViewPlace))
        return std::unexpected(RenderError{400, "the region must be a box within " + std::to_string(int(kMaxViewPlace)) +
                                                    " units of the design's origin"});
      // A region keeps the design's background unless the picture is to be transparent.
      view = DrawView{region.x, region.y, region.width, region.height, !request.transparent};
    } else if (request.transparent) {
      // The same area as without a view; it is spelled out only to turn the background off.
      view = DrawView{0, 0, design->at("width").get<double>(), design->at("height").get<double>(), false};
    }
    drawn_design = json_text(*design);
  }
  // `shown` is the area in either case, for sizes and for the result, while `view` stays empty for
  // a whole design with its background and is sent to the worker that way.
  const DrawView shown = view ? *view
                              : DrawView{0, 0, design->at("width").get<double>(), design->at("height").get<double>(), true};
  // Clamped before the conversion, so a box 0.5 units wide or less still counts as one pixel and a
  // huge region as kMaxPngWidth.
  const int own_width = static_cast<int>(std::clamp(std::round(shown.width), 1.0, double{kMaxPngWidth}));
  // An explicit width is used as it is. Otherwise the default starts from the smaller of the two:
  // with 1024 preferred and an area 300 units wide, default_png_width() is given 300.
  int drawn_width = width ? *width : default_png_width(std::min(request.preferred, own_width), shown.width, shown.height);
  // The scale replaces the default width and applies to the area shown, not to the whole design:
  // an element 150 units wide at 3x is asked for at 450 pixels.
  if (request.scale && !width) {
    auto scaled = scaled_width(shown, *request.scale);
    if (!scaled) return std::unexpected(scaled.error());
    drawn_width = *scaled;
  }
  const bool jpeg = request.format == PictureFormat::Jpeg;
  // The frame holds the byte limit in 32 bits, so a larger one is cut to UINT32_MAX; a plain
  // conversion would turn 4294967296 into 0. A quality of 0 tells the worker that none was given.
  DrawRequest draw_request{jpeg ? DrawKind::Jpeg : DrawKind::Png,
                           drawn_width,
                           draw_budget(queue_.limits()),
                           data_dir_.string(),
                           std::move(drawn_design),
                           static_cast<std::uint32_t>(std::min<std::size_t>(request.max_bytes, UINT32_MAX)),
                           view,
                           static_cast<std::uint8_t>(request.quality ? *request.quality : 0)};
  auto bytes = drawn(id, draw_request, still_wanted);
  if (!bytes) return std::unexpected(bytes.error());
  // The worker may have made it smaller to fit max_bytes: its header says how large it is.
  auto size = raster_size(*bytes);
  if (!size) return std::unexpected(RenderError{500, "the drawing worker's picture has no size that can be read"});
  // Width and height are those read from the bytes, and `drawn_width` is the one asked for, so a
  // caller can tell when the picture was made smaller. The design is still whole here, as only its
  // text was moved into the request.
  return RenderedPicture{std::move(*bytes),
                         jpeg ? "image/jpeg" : "image/png",
                         static_cast<int>(size->width),
                         static_cast<int>(size->height),
                         drawn_width,
                         shown,
                         std::move(*design)};
}

// The options are checked before the store is read, so a bad option is reported even when the
// design does not exist.
std::expected<ExportedFile, RenderError> DesignRenderer::export_file(std::string_view id, const ExportRequest& request,
                                                                      const StillWanted& still_wanted) const {
  if (auto problem = export_options_problem(request)) return std::unexpected(RenderError{400, *problem});
  if (request.format == ExportFormat::Png || request.format == ExportFormat::Jpeg) {
    const bool jpeg = request.format == ExportFormat::Jpeg;
    // picture() fetches the design itself, which is why the store is read below for SVG and PDF
    // only.
    auto made = picture(id, picture_of(request), still_wanted);
    if (!made) return std::unexpected(made.error());
    return ExportedFile{std::move(made->bytes), made->mime_type, jpeg ? "jpg" : "png", made->width, made->height,
                        std::move(made->design)};
  }
  auto design = store_.get(id);
  if (!design) return std::unexpected(RenderError{http_status(design.error()), design.error().message});
  const bool pdf = request.format == ExportFormat::Pdf;
  // A limit of 0 means that the caller set none, and kMaxSvgBytes applies; it also caps a larger
  // one.
  const std::size_t most = request.max_bytes == 0 ? kMaxSvgBytes : std::min(request.max_bytes, kMaxSvgBytes);
  DrawRequest draw_request{pdf ? DrawKind::Pdf : DrawKind::Svg,
                           0,
                           draw_budget(queue_.limits()),
                           data_dir_.string(),
                           json_text(*design),
                           pdf ? static_cast<std::uint32_t>(most) : 0,
                           std::nullopt};
  auto bytes = drawn(id, draw_request, still_wanted);
  if (!bytes) return std::unexpected(bytes.error());
  // The size of an SVG or PDF is the design's own, in its units. It is read before the design is
  // moved into the result.
  const int width = design->at("width").get<int>(), height = design->at("height").get<int>();
  return ExportedFile{std::move(*bytes), pdf ? "application/pdf" : "image/svg+xml", pdf ? "pdf" : "svg", width, height,
                      std::move(*design)};
}

}  // namespace vorel::engine_program
