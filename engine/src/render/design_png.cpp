/*
 * Draws a stack of SVG layers with librsvg onto one cairo surface and returns the encoded file as
 * bytes. For PNG and JPEG, draw reads the first layer for the proportions, checks the limits,
 * allocates the surface and has paint_layers render the layers in order; png_of or jpeg_of then
 * encodes the result. The PDF path shares the reading and painting, but cairo streams the document
 * into a bounded buffer instead. Failures travel up as DrawingError values, with TooLarge kept
 * apart from Failed so that a caller can tell a picture that exceeds a limit from one that cannot
 * be drawn.
 */
#include "render/design_png.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, under Pango, keeps its font patterns for the life of the process and never
// frees them; LeakSanitizer would end every sanitizer build of a program that drew text
// with an error at exit. No frame of ours is in these.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace vorel::engine_program {

namespace {

// An RsvgHandle is a GObject, so it is released by dropping a reference, not by freeing it.
struct HandleUnref {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// The message of a GError, which is then freed.
std::string take_message(GError* error) {
  // The text is copied before the error is freed. A null error, or one without a message, gives
  // "unknown error".
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// Takes 64-bit sides because the product can pass the range of int: a height of 1,000,000,000 from
// png_height times a width of 4 already does. The width alone is not checked here; draw does that.
bool fits(std::int64_t width, std::int64_t height) {
  return height <= kMaxPngHeight && width * height <= kMaxPngPixels;
}

// cairo hands over the file in pieces, in order, so each call appends to the string behind
// `closure`.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

using Handle = std::unique_ptr<RsvgHandle, HandleUnref>;

// Returns the bare std::unexpected, so the same call serves functions whose expected values differ
// in type.
std::unexpected<DrawingError> failed(std::string message) {
  return std::unexpected(DrawingError{DrawingError::Kind::Failed, std::move(message)});
}

// A picture whose surfaces do not fit in the memory that drawing may take (the drawing
// worker's limit, draw_process.h) is too large, like one beyond the pixel limits.
std::unexpected<DrawingError> too_much_memory(int width, int height) {
  std::string message = "a picture of ";
  message += std::to_string(width) + " x " + std::to_string(height) +
             " pixels of this design needs more memory than drawing may take; a smaller width needs less";
  return std::unexpected(DrawingError{DrawingError::Kind::TooLarge, std::move(message)});
}

// The drawing is read without libxml2's limits (RSVG_HANDLE_FLAG_UNLIMITED): a photo within
// the image limits is embedded as a data: address of more than the 10 MB that libxml2 allows
// an attribute, and would otherwise fail the whole design. Safe only because this SVG is ours
// (design_svg: every text escaped, images only as raster data: addresses, no SVG document
// inside that would be read unlimited too) and because drawing runs in the drawing worker,
// whose memory and time limits bound what any picture costs.
std::expected<Handle, DrawingError> read_svg(std::string_view svg) {
  GError* error = nullptr;
  // The stream reads the caller's bytes in place, without a copy, so `svg` must stay alive while
  // it is read. The synchronous call below reads the whole document before it returns, so the
  // handle does not need the text afterwards.
  std::unique_ptr<GInputStream, decltype(&g_object_unref)> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr), g_object_unref);
  Handle handle(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error));
  if (!handle) return failed("Cannot read the SVG: " + take_message(error));
  return handle;
}

}  // namespace

// Keeps the drawing's proportions: 800 pixels wide for a drawing of 1200 x 630 gives 800 * 630 /
// 1200 = 420. The lower bound keeps a very flat drawing at one row, the upper one keeps the cast
// within int. `drawing_width` must be above zero.
int png_height(int width, double drawing_width, double drawing_height) {
  double height = std::round(static_cast<double>(width) * drawing_height / drawing_width);
  return static_cast<int>(std::clamp(height, 1.0, 1e9));
}

// With ratio = height / width, a picture of width w is w * ratio high and has w * w * ratio
// pixels. Solving both limits for w gives the two bounds below, and the smallest of these and the
// clamped preference wins. At a ratio of 2, for example, the width can be at most half of
// kMaxPngHeight.
int default_png_width(int preferred, double drawing_width, double drawing_height) {
  const double ratio = drawing_height / drawing_width;
  double most = std::min({static_cast<double>(std::clamp(preferred, kMinPngWidth, kMaxPngWidth)),
                          std::floor(kMaxPngHeight / ratio),
                          std::floor(std::sqrt(static_cast<double>(kMaxPngPixels) / ratio))});
  // The minimum width wins over the limits, so for an extremely tall drawing the result may still
  // not satisfy fits, and draw then answers TooLarge.
  int width = std::max(kMinPngWidth, static_cast<int>(most));
  // The height is rounded: the width from the bounds may still be one or two too many.
  while (width > kMinPngWidth && !fits(width, png_height(width, drawing_width, drawing_height))) --width;
  return width;
}

namespace {

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The unit depends on the use: pixels from drawing_size and for a picture's viewport, points for a
// PDF page.
struct PageSize {
  double width = 0, height = 0;
};

// The layers drawn one over another on `context`, in a viewport of `page`, the first one
// already read. Past `deadline` no further layer is started; `size` and `advice` name the
// picture in that error. `out_of_memory` is the error for a surface that memory cannot hold.
template <typename OutOfMemory>
std::expected<void, DrawingError> paint_layers(cairo_t* context, std::span<const std::string_view> layers, Handle first,
                                               PageSize page, std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds budget, const std::string& size,
                                               const std::string& advice, OutOfMemory out_of_memory) {
  // Every layer is fitted into this one rectangle, so layers lie exactly over one another when
  // they share the first one's proportions.
  const RsvgRectangle viewport{0, 0, page.width, page.height};
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // Checked between layers only: a layer that has begun is drawn to its end, so the total can
    // pass the budget. The seconds in the message are cut to whole ones, so a budget of 1500 ms
    // reads as "more than 1 s".
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(DrawingError{
          DrawingError::Kind::TooLarge,
          "the design takes too long to draw at " + size + " (more than " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + " s); " + advice});
    // `first` is moved out in the first round and must not be used after it. Each handle dies at
    // the end of its round, so only one parsed layer is in memory at a time.
    auto handle = i == 0 ? std::expected<Handle, DrawingError>(std::move(first)) : read_svg(layers[i]);
    if (!handle) return std::unexpected(handle.error());
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle->get(), context, &viewport, &error)) {
      std::string message = take_message(error);
      // librsvg's own surfaces (an element's opacity is drawn on one of the picture's size)
      // fail with this text when memory runs out.
      if (message.find("NoMemory") != std::string::npos) return out_of_memory();
      return failed("Cannot draw the SVG: " + message);
    }
    // A cairo context keeps its first error and ignores drawing after it. Without this check the
    // remaining layers would be read for nothing and the error noticed late or not at all.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS)
      return cairo_status(context) == CAIRO_STATUS_NO_MEMORY
                 ? out_of_memory()
                 : failed(std::string("Cannot draw the SVG: ") + cairo_status_to_string(cairo_status(context)));
  }
  return {};
}

// milliseconds::max() means no limit. Adding it to now() would overflow, so it becomes the latest
// time point there is, which the clock never passes.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds budget) {
  return budget == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                    : std::chrono::steady_clock::now() + budget;
}

// The drawing's own size in pixels, from the first layer.
std::expected<PageSize, DrawingError> drawing_size(RsvgHandle* first) {
  double drawing_width = 0, drawing_height = 0;
  // librsvg gives no pixel size for a document whose sides are, say, percentages. Writing !(x > 0)
  // rather than x <= 0 also refuses NaN, and png_height relies on this when it divides by the
  // width.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(first, &drawing_width, &drawing_height) || !(drawing_width > 0) ||
      !(drawing_height > 0))
    return failed("Cannot draw the SVG: it has no width and height in pixels");
  return PageSize{drawing_width, drawing_height};
}

// The checks go from cheap to costly: the width, then the first layer's proportions, then the
// limits, and only then the surface is allocated. Later layers are not read until their turn in
// paint_layers.
std::expected<Surface, DrawingError> draw(std::span<const std::string_view> layers, int width,
                                          std::chrono::milliseconds budget) {
  using Kind = DrawingError::Kind;
  if (width < kMinPngWidth || width > kMaxPngWidth)
    return std::unexpected(DrawingError{Kind::BadWidth, "width must be a whole number from " +
                                                            std::to_string(kMinPngWidth) + " to " +
                                                            std::to_string(kMaxPngWidth)});
  if (layers.empty()) return failed("Cannot read the SVG: there is none");
  // Set before the first layer is read, so its parsing counts against the budget too.
  const auto deadline = deadline_after(budget);
  auto first = read_svg(layers.front());
  if (!first) return std::unexpected(first.error());
  auto drawing = drawing_size(first->get());
  if (!drawing) return std::unexpected(drawing.error());
  const int height = png_height(width, drawing->width, drawing->height);
  if (!fits(width, height))
    return std::unexpected(DrawingError{Kind::TooLarge, "a picture of " + std::to_string(width) + " x " +
                                                            std::to_string(height) + " pixels is too large (at most " +
                                                            std::to_string(kMaxPngHeight) + " pixels high and " +
                                                            std::to_string(kMaxPngPixels >> 20) + " Mi pixels)"});

  // cairo returns an error surface, not null, when it fails, so the status has to be asked for. A
  // new surface is fully transparent and takes four bytes a pixel: 1000 x 500 needs 2,000,000.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return cairo_surface_status(surface.get()) == CAIRO_STATUS_NO_MEMORY
               ? too_much_memory(width, height)
               : failed(std::string("Cannot make a picture: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  auto painted = paint_layers(context.get(), layers, std::move(*first), {static_cast<double>(width), static_cast<double>(height)},
                              deadline, budget, size, "a smaller width draws faster", [&] { return too_much_memory(width, height); });
  if (!painted) return std::unexpected(painted.error());
  context.reset();
  return surface;
}

// Keeps the alpha channel, so places that no layer painted stay transparent, whereas jpeg_of puts
// them on white.
std::expected<std::string, DrawingError> png_of(cairo_surface_t* surface) {
  std::string png;
  cairo_status_t written = cairo_surface_write_to_png_stream(surface, append_png, &png);
  if (written == CAIRO_STATUS_NO_MEMORY)
    return too_much_memory(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
  if (written != CAIRO_STATUS_SUCCESS)
    return failed(std::string("Cannot write the PNG: ") + cairo_status_to_string(written));
  return png;
}

// cairo's pixels are premultiplied native-endian ARGB words: over white, each channel is
// itself plus what the alpha leaves uncovered.
std::expected<std::string, DrawingError> jpeg_of(cairo_surface_t* surface, int quality_percent) {
  // Needed before the pixels are read directly: cairo may still have drawing pending for the
  // surface.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  std::vector<guchar> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Rows are found by the stride, which is in bytes and may be more than width * 4; the output
    // rows are packed without padding.
    const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    guchar* out = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      // Half-transparent red is stored as 0x80800000: alpha 128, red 128. Uncovered is 255 - 128 =
      // 127, so red becomes 255 and green and blue 127, a light red. A premultiplied channel is at
      // most its alpha, so no sum passes 255.
      const unsigned uncovered = 255 - (pixel >> 24);
      *out++ = static_cast<guchar>(((pixel >> 16) & 0xff) + uncovered);
      *out++ = static_cast<guchar>(((pixel >> 8) & 0xff) + uncovered);
      *out++ = static_cast<guchar>((pixel & 0xff) + uncovered);
    }
  }
  // The pixbuf uses the memory of `rgb` without copying it. `rgb` is declared earlier, so it is
  // destroyed later, and must not be resized while the pixbuf exists.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr),
      g_object_unref);
  if (!pixbuf) return too_much_memory(width, height);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // gdk-pixbuf takes its options as text, in name and value pairs ended by a null pointer. The
  // clamp keeps a value outside the range from failing the whole picture.
  const std::string quality = std::to_string(std::clamp(quality_percent, kMinJpegQuality, kMaxJpegQuality));
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "jpeg", &error, "quality", quality.c_str(), nullptr))
    return failed("Cannot write the JPEG: " + take_message(error));
  // The buffer is GLib's and has no terminating zero: it is copied by its length and must be
  // released with g_free.
  std::string jpeg(buffer, length);
  g_free(buffer);
  return jpeg;
}

// `quality` matters for JPEG only; PNG is lossless here and ignores it.
std::expected<std::string, DrawingError> encoded(cairo_surface_t* surface, PictureFormat format, int quality) {
  return format == PictureFormat::Jpeg ? jpeg_of(surface, quality) : png_of(surface);
}

// The drawing scaled down to `width` x `height`, smoothed as cairo shrinks images.
std::expected<Surface, DrawingError> shrunk(cairo_surface_t* drawing, int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return too_much_memory(width, height);
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  // Must come before the source is set, because cairo fixes the source in the coordinates in force
  // at that moment. Going from 1000 to 500 pixels wide gives a factor of 0.5.
  cairo_scale(context.get(), static_cast<double>(width) / cairo_image_surface_get_width(drawing),
              static_cast<double>(height) / cairo_image_surface_get_height(drawing));
  cairo_set_source_surface(context.get(), drawing, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(context.get()), CAIRO_FILTER_GOOD);
  cairo_paint(context.get());
  // Covers the calls above as well, cairo_create included, since an error stays in the context.
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return too_much_memory(width, height);
  return surface;
}

}  // namespace

std::expected<std::string, DrawingError> svg_to_png(std::string_view svg, int width) {
  // A single layer, passed as a span over the parameter itself, and drawn without a time limit.
  auto surface = draw(std::span(&svg, 1), width, std::chrono::milliseconds::max());
  if (!surface) return std::unexpected(surface.error());
  return png_of(surface->get());
}

std::expected<std::string, DrawingError> svg_layers_to_png(std::span<const std::string> layers, int width,
                                                           std::chrono::milliseconds budget) {
  // The views point into the caller's strings; nothing keeps them after the call.
  std::vector<std::string_view> views(layers.begin(), layers.end());
  auto surface = draw(views, width, budget);
  if (!surface) return std::unexpected(surface.error());
  return png_of(surface->get());
}

// Draws the layers once, then encodes ever smaller copies until the file fits in `max_bytes`; zero
// means no limit. Each copy is shrunk from the first full drawing, not from the last copy, so the
// blur of repeated scaling does not add up. The budget covers the drawing, not the shrinking. The
// width and height returned are those of the copy that fitted, which may be below what was asked
// for.
std::expected<EncodedPicture, DrawingError> svg_layers_to_picture(std::span<const std::string> layers, int width,
                                                                  PictureFormat format, std::size_t max_bytes,
                                                                  std::chrono::milliseconds budget, int quality) {
  std::vector<std::string_view> views(layers.begin(), layers.end());
  auto drawing = draw(views, width, budget);
  if (!drawing) return std::unexpected(drawing.error());
  const int drawn_width = cairo_image_surface_get_width(drawing->get());
  const int drawn_height = cairo_image_surface_get_height(drawing->get());
  auto file = encoded(drawing->get(), format, quality);
  if (!file) return std::unexpected(file.error());
  EncodedPicture picture{std::move(*file), drawn_width, drawn_height};
  while (max_bytes > 0 && picture.bytes.size() > max_bytes) {
    // Already at the smallest width, so another round could not shrink it. Returning here also
    // keeps the clamp below valid, as picture.width - 1 is then never under the minimum.
    if (picture.width == kMinPngWidth)
      return std::unexpected(DrawingError{DrawingError::Kind::TooLarge,
                                          "the picture's file is larger than " + std::to_string(max_bytes) +
                                              " bytes even at " + std::to_string(kMinPngWidth) + " pixels wide"});
    // A file's size goes with its pixels, so with the square of the width.
    const double ratio = std::sqrt(static_cast<double>(max_bytes) / static_cast<double>(picture.bytes.size())) * 0.9;
    // A file of 4,000,000 bytes at 1200 wide, with a limit of 1,000,000, gives sqrt(0.25) * 0.9 =
    // 0.45, so 540 is tried next. The factor 0.9 leaves a margin, as files do not shrink exactly
    // with their pixels. The upper bound makes every round at least one pixel narrower, so the
    // loop ends.
    const int narrower = std::clamp(static_cast<int>(picture.width * ratio), kMinPngWidth, picture.width - 1);
    // Worked out from the first drawing's size, so the rounding of earlier rounds does not carry
    // over.
    const int height = png_height(narrower, drawn_width, drawn_height);
    auto smaller = shrunk(drawing->get(), narrower, height);
    if (!smaller) return std::unexpected(smaller.error());
    auto bytes = encoded(smaller->get(), format, quality);
    if (!bytes) return std::unexpected(bytes.error());
    picture = {std::move(*bytes), narrower, height};
  }
  return picture;
}

namespace {

// Shared by append_pdf and svg_layers_to_pdf. The flag is needed because cairo itself reports a
// refused write only as a write error, which does not tell a full buffer from another failure.
struct PdfOutput {
  std::string bytes;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// cairo writes the document as it goes: past the limit the rest is refused, so a document
// too large never takes more than the limit's memory.
cairo_status_t append_pdf(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<PdfOutput*>(closure);
  // A document of exactly the limit passes: with 900 of 1000 bytes held, a piece of 100 is taken
  // and one of 101 refused. Zero means no limit.
  if (out->max_bytes > 0 && out->bytes.size() + length > out->max_bytes) {
    out->too_large = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  out->bytes.append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Has no width to choose: the page takes the drawing's own size, converted to points. Writing
// happens during painting and again at the finish, so the size limit can be hit in either phase
// and is checked after both.
std::expected<std::string, DrawingError> svg_layers_to_pdf(std::span<const std::string> layers, std::size_t max_bytes,
                                                           std::chrono::milliseconds budget) {
  if (layers.empty()) return failed("Cannot read the SVG: there is none");
  std::vector<std::string_view> views(layers.begin(), layers.end());
  const auto deadline = deadline_after(budget);
  auto first = read_svg(views.front());
  if (!first) return std::unexpected(first.error());
  auto drawing = drawing_size(first->get());
  if (!drawing) return std::unexpected(drawing.error());
  const PageSize page{drawing->width * kPdfPointsPerPixel, drawing->height * kPdfPointsPerPixel};
  // Checked before the surface exists, so an oversized page costs no more than reading the first
  // layer.
  if (page.width > kMaxPdfPageSide || page.height > kMaxPdfPageSide)
    return std::unexpected(DrawingError{DrawingError::Kind::TooLarge,
                                        "a PDF page is at most " + std::to_string(int(kMaxPdfPageSide)) +
                                            " points on a side, and this design would be larger"});
  // Must be declared before the surface. Destroying an unfinished surface, as the early returns
  // below do, finishes the document and can still call append_pdf with this object.
  PdfOutput out{{}, max_bytes, false};
  const std::string limit = std::to_string(max_bytes) + " bytes";
  auto too_large = [&] {
    return std::unexpected(DrawingError{DrawingError::Kind::TooLarge, "the PDF of this design is larger than " + limit});
  };
  auto out_of_memory = [&] {
    return std::unexpected(DrawingError{DrawingError::Kind::TooLarge,
                                        "the PDF of this design needs more memory than drawing may take"});
  };
  Surface surface(cairo_pdf_surface_create_for_stream(append_pdf, &out, page.width, page.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return failed(std::string("Cannot make a PDF: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  auto painted = paint_layers(context.get(), views, std::move(*first), page, deadline, budget, "its own size",
                              "a design with fewer elements draws faster", out_of_memory);
  // A refused write shows up in paint_layers as an ordinary drawing error, so the flag is looked
  // at first to name the real cause.
  if (!painted) return out.too_large ? too_large() : std::unexpected(painted.error());
  context.reset();
  // Writes out what cairo still holds, so append_pdf can be called here and the bytes are complete
  // only afterwards. The status is read after this step for the same reason.
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  // Comes before the status checks, because a refused write sets an error status too and would
  // otherwise be reported as a plain failure.
  if (out.too_large) return too_large();
  if (status == CAIRO_STATUS_NO_MEMORY) return out_of_memory();
  if (status != CAIRO_STATUS_SUCCESS) return failed(std::string("Cannot write the PDF: ") + cairo_status_to_string(status));
  // The move is explicit because a member of a local object is not moved by itself on return. The
  // surface is finished, so its destruction writes nothing more into the string.
  return std::move(out.bytes);
}

}  // namespace vorel::engine_program
