/*
 * Runs the drawing worker: serve_drawing puts the process under its limits, then reads a request
 * frame, draws it and writes the answer frame, over and over until the input ends. A request that
 * cannot be read or drawn gets an answer with the reason and the loop goes on, while a broken
 * stream ends the process. draw does the work for one request, turning the JSON into SVG and, for
 * the other kinds, that into a picture or a PDF. Standard output carries only frames, so messages
 * for people go to standard error.
 */
#include "render/draw_process.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <new>

#include "json/read.h"
#include "platform/limits.h"
#include "render/design_images.h"
#include "render/design_png.h"
#include "render/design_svg.h"

namespace vorel::engine_program {

namespace {

// The whole text must be the number: "30s" stops before its end and is refused, as are an empty
// text and a value beyond 64 bits. A minus sign is accepted, so callers check the range.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

DrawAnswer refused(const DrawingError& error) {
  switch (error.kind) {
    case DrawingError::Kind::BadWidth: return {DrawStatus::BadWidth, error.message};
    case DrawingError::Kind::TooLarge: return {DrawStatus::TooLarge, error.message};
    case DrawingError::Kind::Failed: break;
  }
  return {DrawStatus::Failed, error.message};
}

// An allocation of C++ code that fails ends the worker with a status that says so; glib's
// and the Rust code's end it with SIGABRT.
void out_of_memory() {
  // Nothing here allocates, since memory has just run out. The handler must not return either:
  // operator new would try again and call it in a loop.
  static constexpr char kText[] = "vorel-engine --draw-worker: out of memory\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(kDrawOutOfMemoryExit);
}

// Images are embedded at the scale of the picture (design_images.h): a PNG of `width` pixels
// for the width of the part shown, and of the design when that is all of it; an SVG at the
// scale that browsers show it at, and a PDF, which has no pixels of its own, likewise.
double image_scale(const Json& design, const DrawRequest& request) {
  if (request.kind == DrawKind::Svg || request.kind == DrawKind::Pdf || !design.is_object()) return kSvgImageScale;
  // Picture pixels per design unit: 800 pixels for a part 400 units wide give 2. read_request lets
  // through only a view wider than 0.
  if (request.view) return request.width / request.view->width;
  auto width = design.find("width");
  // Written as !(x > 0) so that NaN is caught along with zero and negative widths before the
  // division.
  if (width == design.end() || !width->is_number() || !(width->get<double>() > 0)) return kSvgImageScale;
  return request.width / width->get<double>();
}

}  // namespace

std::vector<std::string> draw_worker_arguments(const DrawLimits& limits) {
  // The same order as draw_limits_from reads, with the switch itself as the first of the three.
  return {std::string(kDrawWorkerSwitch), std::to_string(limits.memory_mib), std::to_string(limits.seconds.count())};
}

std::expected<DrawLimits, std::string> draw_limits_from(std::span<const std::string_view> arguments) {
  const std::string usage = "usage: vorel-engine --draw-worker <memory MiB> <seconds>";
  if (arguments.size() != 3 || arguments[0] != kDrawWorkerSwitch) return std::unexpected(usage);
  auto memory = whole_number(arguments[1]);
  auto seconds = whole_number(arguments[2]);
  // The range is checked while the numbers are still signed, so -1 is refused instead of becoming
  // a huge unsigned size. The upper bound also keeps the later shift from MiB to bytes within 64
  // bits.
  if (!memory || *memory < static_cast<std::int64_t>(kMinDrawMemoryMib) ||
      *memory > static_cast<std::int64_t>(kMaxDrawMemoryMib) || !seconds || *seconds < 1 || *seconds > kMaxDrawSeconds)
    return std::unexpected(usage + " (memory " + std::to_string(kMinDrawMemoryMib) + " to " +
                           std::to_string(kMaxDrawMemoryMib) + ", seconds 1 to " + std::to_string(kMaxDrawSeconds) + ")");
  return DrawLimits{static_cast<std::uint64_t>(*memory), std::chrono::seconds(*seconds)};
}

DrawAnswer draw(const DrawRequest& request) {
  auto design = json::read_ordered_json(request.design);
  if (!design) return {DrawStatus::Failed, "Cannot read the design: " + design.error()};
  const auto images = asset_images(request.data_dir, image_scale(*design, request));
  // An SVG is returned as one text; the request's width, budget, size limit and quality play no
  // part in it.
  if (request.kind == DrawKind::Svg) {
    auto svg = design_svg(*design, images, request.view);
    if (!svg) return refused(svg.error());
    return {DrawStatus::Done, std::move(*svg)};
  }
  // The other kinds are drawn from layers, so that the time budget can stop the work between two
  // of them.
  auto layers = design_svg_layers(*design, images, request.view);
  if (!layers) return refused(layers.error());
  if (request.kind == DrawKind::Pdf) {
    auto pdf = svg_layers_to_pdf(*layers, request.max_bytes, request.budget);
    if (!pdf) return refused(pdf.error());
    return {DrawStatus::Done, std::move(*pdf)};
  }
  auto picture = svg_layers_to_picture(*layers, request.width,
                                       request.kind == DrawKind::Jpeg ? PictureFormat::Jpeg : PictureFormat::Png,
                                       request.max_bytes, request.budget,
                                       request.quality == 0 ? kJpegQuality : request.quality);
  if (!picture) return refused(picture.error());
  return {DrawStatus::Done, std::move(picture->bytes)};
}

int serve_drawing(std::span<const std::string_view> arguments) {
  auto limits = draw_limits_from(arguments);
  if (!limits) {
    std::fprintf(stderr, "%s\n", limits.error().c_str());
    return 2;
  }
  // Installed before the address space is limited, so an allocation that hits the limit already
  // finds the handler.
  std::set_new_handler(out_of_memory);
  platform::end_with_parent();
  if (auto no_cores = platform::forbid_core_files(); !no_cores)
    std::fprintf(stderr, "vorel-engine --draw-worker: core files stay on: %s\n", no_cores.error().c_str());
#if !defined(__SANITIZE_ADDRESS__)
  // The shift turns MiB into bytes: 2048 becomes 2147483648. Unlike core files staying on, a
  // failure here ends the worker before it takes a request.
  if (auto limited = platform::limit_address_space(limits->memory_mib << 20); !limited) {
    std::fprintf(stderr, "vorel-engine --draw-worker: cannot limit its memory: %s\n", limited.error().c_str());
    return 2;
  }
#endif
  auto answers = platform::claim_standard_output();
  if (!answers) {
    std::fprintf(stderr, "vorel-engine --draw-worker: %s\n", answers.error().c_str());
    return 2;
  }
  platform::PipeEnd requests(STDIN_FILENO);
  while (true) {
    // No deadline is given, so an idle worker waits for its next request as long as the input
    // stays open.
    auto frame = read_frame(requests, kMaxRequestFrame);
    // After a broken frame there is no telling where the next one starts, so the worker ends
    // rather than read on.
    if (!frame) {
      std::fprintf(stderr, "vorel-engine --draw-worker: %s\n", frame.error().c_str());
      return 2;
    }
    if (!*frame) return 0;
    // The frame's bounds are known here, so a malformed request costs only its own answer.
    auto request = read_request(**frame);
    // The request holds its own copies of the path and the design, so the frame, up to 1 GiB, is
    // released before the drawing needs memory.
    frame->reset();
    DrawAnswer answer;
    if (!request) {
      answer = {DrawStatus::Failed, request.error()};
    } else if (auto limited = platform::limit_processor_time(limits->seconds); !limited) {
      answer = {DrawStatus::Failed, "Cannot limit the drawing's processor time: " + limited.error()};
    } else {
      answer = draw(*request);
    }
    // Kept in a named variable because the span passed to write_all points into it.
    const std::string out = answer_frame(answer);
    if (auto written = answers->write_all(std::as_bytes(std::span(out))); !written) {
      std::fprintf(stderr, "vorel-engine --draw-worker: cannot answer: %s\n", written.error().c_str());
      return 2;
    }
    // A large picture's surfaces are gone now: give their memory back rather than keep
    // hundreds of MiB for the next picture.
    ::malloc_trim(0);
  }
}

}  // namespace vorel::engine_program
