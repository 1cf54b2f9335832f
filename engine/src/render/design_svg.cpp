#include "render/design_svg.h"

#include <pango/pango.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "designs/design_elements.h"

namespace vorel::engine_program {

namespace {

// An image whose bytes the engine does not have is a light grey box.
constexpr std::string_view kMissingImageFill = "#d9d9d9";

class SvgWriter {
 public:
  std::string& text() { return out_; }

  void raw(std::string_view text) { out_ += text; }

  // Fixed notation, at most six decimals, no trailing zeros: every SVG and CSS reader takes it.
  void number(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    std::string_view digits = error == std::errc() ? std::string_view(buffer, end - buffer) : "0";
    if (digits.find('.') != std::string_view::npos) {
      while (digits.back() == '0') digits.remove_suffix(1);
      if (digits.back() == '.') digits.remove_suffix(1);
    }
    out_ += digits == "-0" ? "0" : digits;
  }

  void escaped(std::string_view text) {
    std::size_t plain = 0;  // where the run of characters that need no reference began
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string_view reference;
      switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&apos;"; break;
        default: continue;
      }
      out_.append(text, plain, i - plain);
      out_ += reference;
      plain = i + 1;
    }
    out_.append(text, plain);
  }

  void attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escaped(value);
    out_ += '"';
  }

  void attribute(std::string_view name, double value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    number(value);
    out_ += '"';
  }

 private:
  std::string out_;
};

// librsvg lays a span of text out in a time that grows with the square of its length (one
// line of 32 KiB takes half a minute): a longer line is written as consecutive spans that
// continue it where the last one ended, which draws the same. A span ends after white space
// where there is some within kMaxSpanBytes, else between two characters (grapheme clusters,
// so that no accent or emoji sequence is torn apart).
constexpr std::size_t kSpanBytes = 256;
constexpr std::size_t kMaxSpanBytes = 1024;

// A layer (see design_svg_layers) ends after this many elements, or once its texts hold this
// many bytes: text is by far the slowest to draw.
constexpr std::size_t kLayerElements = 16;
constexpr std::size_t kLayerTextBytes = 8 * 1024;

// Where the spans of a line end (byte offsets; the last is the line's size).
std::vector<std::size_t> span_ends(std::string_view line) {
  if (line.size() <= kSpanBytes) return {line.size()};
  const auto chars = g_utf8_strlen(line.data(), static_cast<gssize>(line.size()));
  std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
  pango_get_log_attrs(line.data(), static_cast<int>(line.size()), -1, nullptr, attrs.data(),
                      static_cast<int>(attrs.size()));
  struct Boundary {
    std::size_t offset;
    bool after_white;
  };
  std::vector<Boundary> boundaries;  // between characters, never at either end
  const char* at = line.data();
  for (std::size_t i = 1; i < attrs.size() - 1; ++i) {
    at = g_utf8_next_char(at);
    if (attrs[i].is_cursor_position)
      boundaries.push_back({static_cast<std::size_t>(at - line.data()), static_cast<bool>(attrs[i - 1].is_white)});
  }
  std::vector<std::size_t> ends;
  std::size_t start = 0, next = 0;
  while (line.size() - start > kSpanBytes) {
    while (next < boundaries.size() && boundaries[next].offset < start + kSpanBytes) ++next;
    if (next == boundaries.size()) break;
    std::size_t pick = next;
    for (std::size_t i = next; i < boundaries.size() && boundaries[i].offset <= start + kMaxSpanBytes; ++i) {
      if (boundaries[i].after_white) {
        pick = i;
        break;
      }
    }
    start = boundaries[pick].offset;
    ends.push_back(start);
    next = pick + 1;
  }
  ends.push_back(line.size());
  return ends;
}

// The values of a checked element (stored_element): every key of its type is there and
// holds what the rules allow.
double number(const Json& element, const char* key) { return element[key].get<double>(); }
const std::string& text(const Json& element, const char* key) { return element[key].get_ref<const std::string&>(); }

void write_box(SvgWriter& svg, const Json& element) {
  for (const char* key : {"x", "y", "width", "height"}) svg.attribute(key, number(element, key));
}

void write_paint(SvgWriter& svg, const Json& element) {
  svg.attribute("fill", text(element, "fill"));
  svg.attribute("stroke", text(element, "stroke"));
  svg.attribute("stroke-width", number(element, "strokeWidth"));
}

void write_text(SvgWriter& svg, const Json& element) {
  const Json& font = element["font"];
  const double x = number(element, "x"), width = number(element, "width"), size = number(font, "size");
  const std::string& align = text(font, "align");
  const double anchor_x = align == "center" ? x + width / 2 : align == "right" ? x + width : x;
  svg.raw("<text");
  svg.attribute("font-family", text(font, "family"));
  svg.attribute("font-size", size);
  svg.attribute("font-weight", number(font, "weight"));
  svg.attribute("font-style", text(font, "style"));
  svg.attribute("fill", text(element, "fill"));
  svg.attribute("text-anchor", align == "center" ? "middle" : align == "right" ? "end" : "start");
  if (number(element, "letterSpacing") != 0) svg.attribute("letter-spacing", number(element, "letterSpacing"));
  svg.raw(" xml:space=\"preserve\"");
  if (text(element, "stroke") != "none" && number(element, "strokeWidth") > 0) {
    svg.attribute("stroke", text(element, "stroke"));
    svg.attribute("stroke-width", number(element, "strokeWidth"));
  }
  svg.raw(">");
  // Each line sits in a box lineHeight times the size tall, the leading shared above and
  // below; at the usual 1.2 the first baseline is 0.95 of the size down.
  const double line_height = number(element, "lineHeight");
  const double first_baseline = 0.95 + (line_height - kDefaultLineHeight) / 2;
  std::string_view lines = text(element, "text");
  for (std::size_t line = 0;; ++line) {
    auto end = lines.find('\n');
    svg.raw("<tspan");
    svg.attribute("x", anchor_x);
    svg.attribute("y", number(element, "y") + size * (first_baseline + line_height * static_cast<double>(line)));
    svg.raw(">");
    const std::string_view line_text = lines.substr(0, end);
    const auto ends = span_ends(line_text);
    if (ends.size() == 1) {
      svg.escaped(line_text);
    } else {
      for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++]) {
        svg.raw("<tspan>");
        svg.escaped(line_text.substr(start, ends[i] - start));
        svg.raw("</tspan>");
      }
    }
    svg.raw("</tspan>");
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  svg.raw("</text>");
}

// Images are looked up once per source, however many elements show them, for the largest
// box any of them shows it in.
class ImageCache {
 public:
  explicit ImageCache(const ImageSource& images) : images_(images) {}

  void shown_in(const std::string& src, ImagePlace place) {
    auto& largest = places_[src];
    largest = {std::max(largest.width, place.width), std::max(largest.height, place.height)};
  }

  const std::optional<std::string>& data_of(const std::string& src) {
    auto found = known_.find(src);
    if (found != known_.end()) return found->second;
    std::optional<std::string> data;
    if (images_) data = images_(src, places_[src]);
    // Nothing that names a file or a site, and no SVG document.
    if (data && (!data->starts_with("data:") || data->starts_with("data:image/svg+xml"))) data.reset();
    return known_.emplace(src, std::move(data)).first->second;
  }

 private:
  const ImageSource& images_;
  std::unordered_map<std::string, ImagePlace> places_;
  std::unordered_map<std::string, std::optional<std::string>> known_;
};

void write_element(SvgWriter& svg, const Json& element, ImageCache& images) {
  const std::string& type = text(element, "type");
  svg.raw("<g transform=\"rotate(");
  svg.number(number(element, "rotation"));
  svg.raw(" ");
  svg.number(number(element, "x") + number(element, "width") / 2);
  svg.raw(" ");
  svg.number(number(element, "y") + number(element, "height") / 2);
  svg.raw(")\"");
  svg.attribute("opacity", number(element, "opacity"));
  svg.raw(">");
  if (type == "rect") {
    svg.raw("<rect");
    write_box(svg, element);
    // As the page draws it: one radius for both axes, never past half the shorter side.
    const double radius = std::min({number(element, "radius"), number(element, "width") / 2, number(element, "height") / 2});
    if (radius > 0) {
      svg.attribute("rx", radius);
      svg.attribute("ry", radius);
    }
    write_paint(svg, element);
    svg.raw("/>");
  } else if (type == "ellipse") {
    svg.raw("<ellipse");
    svg.attribute("cx", number(element, "x") + number(element, "width") / 2);
    svg.attribute("cy", number(element, "y") + number(element, "height") / 2);
    svg.attribute("rx", number(element, "width") / 2);
    svg.attribute("ry", number(element, "height") / 2);
    write_paint(svg, element);
    svg.raw("/>");
  } else if (type == "line") {
    const double middle = number(element, "y") + number(element, "height") / 2;
    svg.raw("<line");
    svg.attribute("x1", number(element, "x"));
    svg.attribute("y1", middle);
    svg.attribute("x2", number(element, "x") + number(element, "width"));
    svg.attribute("y2", middle);
    svg.attribute("stroke", text(element, "stroke"));
    svg.attribute("stroke-width", number(element, "strokeWidth"));
    svg.raw(" stroke-linecap=\"round\"/>");
  } else if (type == "text") {
    write_text(svg, element);
  } else if (const auto& data = images.data_of(text(element, "src"))) {
    svg.raw("<image");
    svg.attribute("href", *data);
    write_box(svg, element);
    svg.raw(" preserveAspectRatio=\"xMidYMid meet\"/>");
  } else {
    svg.raw("<rect");
    write_box(svg, element);
    svg.attribute("fill", kMissingImageFill);
    svg.raw("/>");
  }
  svg.raw("</g>");
}

// Writes the design as one SVG document, or, with `layered`, as a series of documents that
// each hold a few elements.
std::expected<std::vector<std::string>, DrawingError> draw(const Json& design, const ImageSource& images,
                                                           bool layered, const std::optional<DrawView>& view) {
  using Kind = DrawingError::Kind;
  if (!design.is_object()) return std::unexpected(DrawingError{Kind::Failed, "the design is not a JSON object"});
  auto width = design_side(design.value("width", Json()), "width");
  if (!width) return std::unexpected(DrawingError{Kind::Failed, "Cannot draw the design: " + width.error()});
  auto height = design_side(design.value("height", Json()), "height");
  if (!height) return std::unexpected(DrawingError{Kind::Failed, "Cannot draw the design: " + height.error()});
  auto background = design_background(design.value("background", Json()));

  const DrawView shown = view ? *view : DrawView{0, 0, static_cast<double>(*width), static_cast<double>(*height), true};
  if (!std::isfinite(shown.x) || !std::isfinite(shown.y) || !(shown.width > 0) || !(shown.height > 0) ||
      !std::isfinite(shown.width) || !std::isfinite(shown.height))
    return std::unexpected(DrawingError{Kind::Failed, "Cannot draw the design: the part to show is not a box"});

  SvgWriter svg;
  svg.raw("<svg xmlns=\"http://www.w3.org/2000/svg\"");
  svg.attribute("width", shown.width);
  svg.attribute("height", shown.height);
  svg.raw(" viewBox=\"");
  svg.number(shown.x);
  for (double value : {shown.y, shown.width, shown.height}) {
    svg.raw(" ");
    svg.number(value);
  }
  svg.raw("\">");
  const std::string head = svg.text();
  if (shown.background) {
    svg.raw("<rect");
    svg.attribute("width", *width);
    svg.attribute("height", *height);
    svg.attribute("fill", background ? *background : "#ffffff");
    svg.raw("/>");
  }

  std::vector<std::string> documents;
  std::size_t total = 0;
  auto finish_document = [&] {
    svg.raw("</svg>\n");
    total += svg.text().size();
    documents.push_back(std::move(svg.text()));
    svg.text().clear();
  };
  // An element that breaks a rule of its type is left out whole, and so is a hidden one.
  std::vector<Json> checked;
  ImageCache cache(images);
  auto elements = design.find("elements");
  if (elements != design.end() && elements->is_array()) {
    for (const Json& given : *elements) {
      if (checked.size() == kMaxElements) break;
      auto element = stored_element(given);
      if (!element || element->value("hidden", false)) continue;  // listed in the layers, never drawn
      if (text(*element, "type") == "image")
        cache.shown_in(text(*element, "src"), {number(*element, "width"), number(*element, "height")});
      checked.push_back(std::move(*element));
    }
  }
  std::size_t in_layer = 0, layer_text = 0;
  for (const Json& element : checked) {
    if (layered && (in_layer == kLayerElements || layer_text >= kLayerTextBytes)) {
      finish_document();
      svg.raw(head);
      in_layer = layer_text = 0;
    }
    ++in_layer;
    if (element.contains("text")) layer_text += text(element, "text").size();
    write_element(svg, element, cache);
    if (total + svg.text().size() > kMaxSvgBytes)
      return std::unexpected(DrawingError{Kind::TooLarge, "the design is too large to draw: its SVG would exceed " +
                                                              std::to_string(kMaxSvgBytes >> 20) + " MiB"});
  }
  finish_document();
  return documents;
}

}  // namespace

std::expected<std::string, DrawingError> design_svg(const Json& design, const ImageSource& images,
                                                    const std::optional<DrawView>& view) {
  auto documents = draw(design, images, false, view);
  if (!documents) return std::unexpected(documents.error());
  return std::move(documents->front());
}

std::expected<std::vector<std::string>, DrawingError> design_svg_layers(
    const Json& design, const ImageSource& images, const std::optional<DrawView>& view) {
  return draw(design, images, true, view);
}

}  // namespace vorel::engine_program
