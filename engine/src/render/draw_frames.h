// What the engine and its drawing worker (draw_worker.h) say to each other over the
// worker's standard input and output: one request, then one answer, in frames.
//
// A frame is its length (4 bytes, most significant first) and that many bytes.
//   request: kind (1 byte: 'p' PNG, 'j' JPEG, 's' SVG, 'd' PDF), width (4 bytes), budget in
//            ms (4 bytes), the file's largest size (4 bytes, 0 for no limit), JPEG quality
//            (1 byte: 0 the default, else 1 to 100; 0 for every other kind), view (1 byte:
//            0 the whole design, 1 a part without the background, 3 a part over the
//            background; for a part then x, y, width and height, 8 bytes each, IEEE 754
//            doubles), length of the data folder's path (4 bytes), the path, the design's
//            JSON text
//   answer:  status (1 byte, DrawStatus), the picture's bytes or the error's text
// Numbers are unsigned, most significant byte first. The reader of either side takes
// nothing on trust: a frame beyond its limit, a length that overruns its frame or an
// unknown kind, view or status is an error that names it, and so is a part that is not a box
// within kMaxViewPlace of the origin or a quality out of range or not for a JPEG.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "render/design_svg.h"

namespace vorel::engine_program {

enum class DrawKind : char { Png = 'p', Jpeg = 'j', Svg = 's', Pdf = 'd' };

// How far from the origin, and how large, a part of a design to show may be: elements sit
// within 100000 units of it and are at most as large (design_elements.h).
inline constexpr double kMaxViewPlace = 1e6;

struct DrawRequest {
  DrawKind kind = DrawKind::Png;
  int width = 0;                               // of a PNG or JPEG picture
  std::chrono::milliseconds budget{0};         // how long the drawing may take (design_png.h)
  std::string data_dir;                        // the data folder, whose assets folder the images come from
  std::string design;                          // the design as the store returned it, as JSON text
  std::uint32_t max_bytes = 0;                 // a larger picture file is made smaller (design_png.h), a larger
                                               // PDF refused; 0: no limit
  std::optional<DrawView> view;                // the part shown; the whole design when none
  std::uint8_t quality = 0;                    // of a JPEG, 1 to 100; 0: kJpegQuality
};

// How a drawing went: the kinds of DrawingError (design_svg.h), and done.
enum class DrawStatus : std::uint8_t { Done = 0, BadWidth = 1, TooLarge = 2, Failed = 3 };

struct DrawAnswer {
  DrawStatus status = DrawStatus::Failed;
  std::string bytes;  // the PNG, JPEG, SVG or PDF when done, else the reason
};

// A request holds a design (kMaxElements texts of kMaxTextBytes, as JSON); an answer a PNG
// of at most 64 Mi pixels (256 MiB if nothing compresses) or an SVG of at most 256 MiB
// (kMaxSvgBytes). Both below these.
inline constexpr std::size_t kMaxRequestFrame = std::size_t{1} << 30;
inline constexpr std::size_t kMaxAnswerFrame = std::size_t{320} << 20;

// The frame of a request or an answer, its length in front.
std::string request_frame(const DrawRequest& request);
std::string answer_frame(const DrawAnswer& answer);

// A request or an answer from the bytes of its frame (its length taken off).
std::expected<DrawRequest, std::string> read_request(std::string_view frame);
std::expected<DrawAnswer, std::string> read_answer(std::string_view frame);

// The next frame from a pipe, its length taken off: nothing when the input ended before a
// frame began; an error for a frame longer than `limit`, one cut short by the end of input,
// a read error, or no whole frame by `deadline`.
std::expected<std::optional<std::string>, std::string> read_frame(
    platform::PipeEnd& input, std::size_t limit,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace vorel::engine_program
