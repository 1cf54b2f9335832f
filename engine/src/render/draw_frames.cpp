/*
 * Packs drawing requests and answers into frames with their length in front, and takes them apart
 * again at the other end of a pipe. A sender calls request_frame or answer_frame, whose results
 * already carry the length. A receiver calls read_frame, which takes the length off, and hands the
 * rest to read_request or read_answer. Nothing in the bytes marks one field from the next, so the
 * writer and the reader of a message must go through the same fields in the same order, and a
 * change to one needs the same change in the other.
 */
#include "render/draw_frames.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

namespace vorel::engine_program {

namespace {

// Shifting by 24, 16, 8 and 0 puts the highest byte first whatever the machine's own byte order:
// 258 (0x102) becomes the bytes 0, 0, 1, 2.
void put_number(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The bit pattern goes out as two 32-bit halves, high half first, which FrameFields::real joins
// again, so a double arrives exactly as it was sent.
void put_double(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  put_number(out, static_cast<std::uint32_t>(bits >> 32));
  put_number(out, static_cast<std::uint32_t>(bits));
}

// Needs at least 4 bytes; the callers see to that. The cast to unsigned char matters where char is
// signed: a byte of 0xff would otherwise widen to -1 and set every higher bit of the value.
std::uint32_t number_at(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// Reads fields off the front of a frame.
class FrameFields {
 public:
  // Holds only a view, so the frame's bytes must outlive this object and whatever bytes() and
  // rest() return.
  explicit FrameFields(std::string_view frame) : rest_(frame) {}
  std::optional<std::uint32_t> number() {
    if (rest_.size() < 4) return std::nullopt;
    auto value = number_at(rest_);
    rest_.remove_prefix(4);
    return value;
  }
  std::optional<double> real() {
    // The two initializers run left to right, so the first four bytes are always the high half.
    auto high = number(), low = number();
    if (!high || !low) return std::nullopt;
    return std::bit_cast<double>((std::uint64_t{*high} << 32) | *low);
  }
  std::optional<char> byte() {
    if (rest_.empty()) return std::nullopt;
    char value = rest_.front();
    rest_.remove_prefix(1);
    return value;
  }
  std::optional<std::string_view> bytes(std::size_t count) {
    // Comparing the count with what is left, rather than adding it to an offset, cannot overflow
    // however large a count the frame claims.
    if (rest_.size() < count) return std::nullopt;
    auto value = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return value;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

std::string framed(const std::string& body) {
  std::string frame;
  frame.reserve(4 + body.size());
  put_number(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  return frame;
}

std::unexpected<std::string> bad_request(std::string_view what) {
  return std::unexpected("a drawing request " + std::string(what));
}

constexpr char kWholeDesign = 0, kPartAlone = 1, kPartOverBackground = 3;

bool is_view_box(const DrawView& view) {
  // NaN and the infinities fail isfinite; the bound applies to sizes as well as places. Width and
  // height must also be above zero, which the division by the view's width in image_scale
  // (draw_process.cpp) relies on.
  auto within = [](double value) { return std::isfinite(value) && std::abs(value) <= kMaxViewPlace; };
  return within(view.x) && within(view.y) && within(view.width) && within(view.height) && view.width > 0 &&
         view.height > 0;
}

}  // namespace

std::string request_frame(const DrawRequest& request) {
  std::string body;
  body += static_cast<char>(request.kind);
  // The wire has no sign: a negative width is sent as 0, and the budget below is held to 0 to
  // UINT32_MAX milliseconds instead of wrapping round.
  put_number(body, static_cast<std::uint32_t>(std::max(request.width, 0)));
  put_number(body, static_cast<std::uint32_t>(std::clamp<std::int64_t>(request.budget.count(), 0, UINT32_MAX)));
  put_number(body, request.max_bytes);
  body += static_cast<char>(request.quality);
  if (!request.view) {
    body += kWholeDesign;
  } else {
    body += request.view->background ? kPartOverBackground : kPartAlone;
    for (double value : {request.view->x, request.view->y, request.view->width, request.view->height})
      put_double(body, value);
  }
  // The path is preceded by its length because the design follows it directly; the design needs
  // none, as it runs to the end of the frame.
  put_number(body, static_cast<std::uint32_t>(request.data_dir.size()));
  body += request.data_dir;
  body += request.design;
  return framed(body);
}

std::string answer_frame(const DrawAnswer& answer) {
  std::string body(1, static_cast<char>(answer.status));
  body += answer.bytes;
  return framed(body);
}

std::expected<DrawRequest, std::string> read_request(std::string_view frame) {
  FrameFields fields(frame);
  DrawRequest request;
  auto kind = fields.byte();
  if (!kind) return bad_request("is empty");
  if (*kind != static_cast<char>(DrawKind::Png) && *kind != static_cast<char>(DrawKind::Jpeg) &&
      *kind != static_cast<char>(DrawKind::Svg) && *kind != static_cast<char>(DrawKind::Pdf))
    return bad_request("names an unknown kind of picture (byte " + std::to_string(static_cast<unsigned char>(*kind)) + ")");
  request.kind = static_cast<DrawKind>(*kind);
  auto width = fields.number(), budget = fields.number(), max_bytes = fields.number();
  auto quality = fields.byte();
  auto view = fields.byte();
  // A failed read takes nothing off, so a later, shorter field may still succeed: with 3 bytes
  // left the numbers fail but both single bytes are read. Hence all five are tested together
  // before one is used.
  if (!width || !budget || !max_bytes || !quality || !view) return bad_request("is cut short");
  // Read as unsigned, so a byte of 200 is refused below as 200 and not taken for a negative char.
  request.quality = static_cast<std::uint8_t>(*quality);
  if (request.quality > 100) return bad_request("asks for a JPEG quality of " + std::to_string(request.quality));
  if (request.quality != 0 && request.kind != DrawKind::Jpeg) return bad_request("asks for a quality of a picture that is not a JPEG");
  // The wire allows up to UINT32_MAX but the field is an int, so the range is checked before the
  // cast.
  if (*width > INT32_MAX) return bad_request("asks for a width of " + std::to_string(*width));
  request.width = static_cast<int>(*width);
  request.budget = std::chrono::milliseconds(*budget);
  request.max_bytes = *max_bytes;
  if (*view == kPartAlone || *view == kPartOverBackground) {
    auto x = fields.real(), y = fields.real(), view_width = fields.real(), view_height = fields.real();
    if (!x || !y || !view_width || !view_height) return bad_request("is cut short");
    request.view = DrawView{*x, *y, *view_width, *view_height, *view == kPartOverBackground};
    if (!is_view_box(*request.view)) return bad_request("shows a part of the design that is not a box within reach");
  } else if (*view != kWholeDesign) {
    return bad_request("names an unknown view (byte " + std::to_string(static_cast<unsigned char>(*view)) + ")");
  }
  auto path_length = fields.number();
  if (!path_length) return bad_request("is cut short");
  auto path = fields.bytes(*path_length);
  if (!path) return bad_request("has a folder path longer than itself");
  request.data_dir = *path;
  // Whatever is left is the design, even if empty; its JSON is first parsed in draw().
  request.design = fields.rest();
  return request;
}

std::expected<DrawAnswer, std::string> read_answer(std::string_view frame) {
  if (frame.empty()) return std::unexpected("the drawing worker's answer is empty");
  const auto status = static_cast<std::uint8_t>(frame.front());
  // The statuses run from 0 to Failed without a gap, so one comparison covers them all: 3 passes,
  // 4 is an error.
  if (status > static_cast<std::uint8_t>(DrawStatus::Failed))
    return std::unexpected("the drawing worker's answer has an unknown status (" + std::to_string(status) + ")");
  return DrawAnswer{static_cast<DrawStatus>(status), std::string(frame.substr(1))};
}

std::expected<std::optional<std::string>, std::string> read_frame(platform::PipeEnd& input, std::size_t limit,
                                                                  std::chrono::steady_clock::time_point deadline) {
  // Reads exactly `count` bytes into `out`; false at the end of input.
  auto read_exactly = [&](char* out, std::size_t count, std::size_t& got) -> std::expected<bool, std::string> {
    // Reset on each call, so after a false return it tells how many bytes of this piece came
    // before the input ended.
    got = 0;
    while (got < count) {
      if (deadline != std::chrono::steady_clock::time_point::max()) {
        // Rounded up, so that 0.4 ms left waits 1 ms rather than 0; a deadline already passed
        // gives a negative value, which is raised to 0. The time left is worked out anew for each
        // read, so a slow trickle of bytes cannot stretch the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto readable = input.wait_readable(std::max(left, std::chrono::milliseconds(0)));
        if (!readable) return std::unexpected(readable.error());
        if (!*readable) return std::unexpected("no answer in time");
      }
      auto n = input.read_some(std::as_writable_bytes(std::span(out + got, count - got)));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return false;
      got += *n;
    }
    return true;
  };
  std::array<char, 4> head{};
  std::size_t got = 0;
  auto whole = read_exactly(head.data(), head.size(), got);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) {
    // An end before the first length byte is the normal end of the conversation; after one to
    // three bytes it is an error.
    if (got == 0) return std::optional<std::string>();
    return std::unexpected("the input ended inside a frame's length");
  }
  const std::size_t length = number_at(std::string_view(head.data(), head.size()));
  if (length > limit)
    return std::unexpected("a frame of " + std::to_string(length) + " bytes is longer than the " +
                           std::to_string(limit) + " allowed");
  // The frame grows as its bytes come: a length alone, sent by a worker gone astray, never
  // makes this process hold a gigabyte.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  std::string frame;
  // A length of 2.5 MiB grows the string to 1, 2 and then 2.5 MiB, each step filled before the
  // next. A length of 0 skips the loop and gives an empty string, which is distinct from the
  // nothing returned at the end of input.
  while (frame.size() < length) {
    const std::size_t at = frame.size();
    frame.resize(std::min(length, at + kStep));
    whole = read_exactly(frame.data() + at, frame.size() - at, got);
    if (!whole) return std::unexpected(whole.error());
    if (!*whole)
      return std::unexpected("the input ended after " + std::to_string(at + got) + " of a frame's " +
                             std::to_string(length) + " bytes");
  }
  return std::optional<std::string>(std::move(frame));
}

}  // namespace vorel::engine_program
