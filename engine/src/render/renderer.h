// Pictures of stored designs, as SVG text and as PNG pictures: what the routes serve and the
// MCP tools show. Asset images come from the assets folder as it is set when the picture is
// made (design_images.h). Both are made by a drawing worker, never in the engine itself,
// after their turn in the queue (draw_queue.h), since making either decodes the images.
//
// Errors carry the HTTP status that answers them: 400 a width out of range, 404 and 400 of
// the store, 413 a picture too large, 422 "this design cannot be drawn: <reason>" when the
// worker crashed or ran out of memory or time on it, 503 when too many pictures are being
// drawn (answered with Retry-After: kDrawRetrySeconds), 500 anything else.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "designs/designs.h"
#include "render/design_png.h"
#include "render/draw_queue.h"

namespace vorel::engine_program {

struct RenderError {
  int status;  // the HTTP status that answers it
  std::string message;
};

struct DesignPicture {
  std::string png;
  int width = 0, height = 0;  // of the picture
  Json design;                // the design as it was drawn
};

// What a picture shows and how it is made: the whole design, some of its elements alone
// (picture_area.h) or a region of its plane in design units, as PNG or JPEG.
struct PictureRequest {
  PictureFormat format = PictureFormat::Png;
  std::optional<int> width;             // the picture's; without one, see `preferred`
  std::optional<int> scale;             // else when set: pixels per design unit, kMinExportScale to kMaxExportScale
  std::optional<int> quality;           // a JPEG's, kMinJpegQuality to kMaxJpegQuality; kJpegQuality without one
  bool transparent = false;             // a PNG only: no background under the elements
  int preferred = kMaxPngWidth;         // the widest a picture gets when no width is asked for
  std::size_t max_bytes = 0;            // a larger file is made smaller (design_png.h); 0: no limit
  std::vector<std::string> element_ids; // when not empty: only these, cropped to their bounds
  std::optional<DrawView> region;       // else when set: this part of the plane, over the background
};

struct RenderedPicture {
  std::string bytes;               // the PNG or JPEG file
  std::string_view mime_type;      // image/png or image/jpeg
  int width = 0, height = 0;       // of the picture as made
  int asked_width = 0;             // before it was made smaller to fit max_bytes
  DrawView shown;                  // the part of the design's plane it shows
  Json design;                     // the design as it was drawn (all its elements)
};

inline constexpr int kMinExportScale = 1, kMaxExportScale = 3;

// A file of a whole design as it is exported (GET /api/designs/<id>/export, the MCP tool
// export_design).
enum class ExportFormat { Png, Jpeg, Svg, Pdf };

struct ExportRequest {
  ExportFormat format = ExportFormat::Png;
  std::optional<int> width;    // png and jpeg: the picture's width (kMinPngWidth to kMaxPngWidth)
  std::optional<int> scale;    // png and jpeg: the design's own size times this; not with width
  std::optional<int> quality;  // jpeg only
  bool transparent = false;    // png only: the design's background is not drawn
  std::size_t max_bytes = 0;   // pdf: a larger document is refused (413); 0: kMaxSvgBytes
};

struct ExportedFile {
  std::string bytes;
  std::string_view mime_type;  // image/png, image/jpeg, image/svg+xml, application/pdf
  std::string_view extension;  // png, jpg, svg, pdf
  int width = 0, height = 0;   // a picture's pixels; for svg and pdf the design's own size
  Json design;                 // the design as it was drawn
};

// "png", "jpeg", "svg" and "pdf", and back.
std::optional<ExportFormat> export_format(std::string_view name);
std::string_view export_format_name(ExportFormat format);

// What is wrong with the options of an export, in words, or nothing when they go together
// and are in range.
std::optional<std::string> export_options_problem(const ExportRequest& request);

// What a refusal for a busy queue suggests as the wait before asking again.
inline constexpr int kDrawRetrySeconds = 2;

// What a picture width out of kMinPngWidth..kMaxPngWidth is answered with.
std::string png_width_rule();

class DesignRenderer {
 public:
  DesignRenderer(DesignStore& store, std::filesystem::path data_dir, DrawQueue& queue)
      : store_(store), data_dir_(std::move(data_dir)), queue_(queue) {}

  // `still_wanted`: whether the asker still waits (draw_queue.h); by default it does.
  std::expected<std::string, RenderError> svg(std::string_view id, const StillWanted& still_wanted = {}) const;

  // The design drawn `width` pixels wide (16 to 4096). Without a width: `preferred`, or the
  // design's own width if it is narrower, lowered as far as the picture limits need.
  std::expected<DesignPicture, RenderError> png(std::string_view id, std::optional<int> width, int preferred = 4096,
                                                const StillWanted& still_wanted = {}) const;

  // The picture that `request` asks for. Without a width it is the part's own width in
  // design units, at most `preferred`, lowered as far as the picture limits need. Errors as
  // png(), and 400 for element ids that name no element of the design, a region that is not
  // a box within reach (kMaxViewPlace), a scale or quality out of range, a scale with a width,
  // or a transparent JPEG; 413 for a scale that makes the picture too large.
  std::expected<RenderedPicture, RenderError> picture(std::string_view id, const PictureRequest& request,
                                                      const StillWanted& still_wanted = {}) const;

  // The whole design exported as `request` asks. Errors as picture(), and 400 with the words of
  // export_options_problem for options that do not go together or are out of range.
  std::expected<ExportedFile, RenderError> export_file(std::string_view id, const ExportRequest& request,
                                                       const StillWanted& still_wanted = {}) const;

  DrawStats stats() const { return queue_.stats(); }

 private:
  std::expected<std::string, RenderError> drawn(std::string_view id, const DrawRequest& request,
                                                const StillWanted& still_wanted) const;

  DesignStore& store_;
  std::filesystem::path data_dir_;
  DrawQueue& queue_;
};

}  // namespace vorel::engine_program
