#include "render/design_svg.h"

#include <glib.h>
#include <pango/pango.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "designs/design_elements.h"
#include "designs/groups.h"
#include "render/image_budget.h"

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

// The pixel size of the image of a base64 data: address, read from the head of its bytes:
// decoded a little at a time (a JPEG's size may follow tens of kilobytes of metadata), never
// the whole image when its header says it first.
std::optional<ImageSize> address_size(std::string_view address) {
  constexpr std::string_view kMarker = ";base64,";
  const auto marker = address.find(kMarker);
  if (!address.starts_with("data:") || marker == std::string_view::npos) return std::nullopt;
  const std::string_view text = address.substr(marker + kMarker.size());
  std::string bytes;
  gint state = 0;
  guint save = 0;
  std::size_t read = 0;
  for (std::size_t want = 4096;; want *= 16) {
    const std::size_t upto = std::min(text.size(), want);
    const std::size_t had = bytes.size();
    bytes.resize(had + (upto - read) / 4 * 3 + 3);
    const gsize written = g_base64_decode_step(text.data() + read, upto - read,
                                               reinterpret_cast<guchar*>(bytes.data() + had), &state, &save);
    bytes.resize(had + written);
    read = upto;
    if (auto size = raster_size(bytes)) return size;
    if (read == text.size()) return std::nullopt;
  }
}

// The part of an image element's picture that is shown, as parts of its width and height.
struct Crop {
  double x = 0, y = 0, width = 1, height = 1;
  bool whole() const { return x == 0 && y == 0 && width == 1 && height == 1; }
};

Crop crop_of(const Json& element) {
  const Json& crop = element["crop"];
  return {number(crop, "x"), number(crop, "y"), number(crop, "width"), number(crop, "height")};
}

// Images are looked up once per source, however many elements show them, for the largest
// box any of them shows it in.
class ImageCache {
 public:
  explicit ImageCache(const ImageSource& images) : images_(images) {}

  void shown_in(const std::string& src, ImagePlace place) {
    auto& largest = places_[src];
    largest = {std::max(largest.width, place.width), std::max(largest.height, place.height),
               largest.cover || place.cover};
  }

  // The pixel size of the image that data_of gave for `src`, once it has given one.
  const std::optional<ImageSize>& size_of(const std::string& src) {
    auto found = sizes_.find(src);
    if (found != sizes_.end()) return found->second;
    std::optional<ImageSize> size;
    if (const auto& data = data_of(src)) size = address_size(*data);
    return sizes_.emplace(src, size).first->second;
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
  std::unordered_map<std::string, std::optional<ImageSize>> sizes_;
};

// An image with data, shown in the element's box as its fit says: the shown part whole and
// centred ("contain", preserveAspectRatio meet) or filling the box, centred and cut to it
// ("cover", slice). A crop is a viewBox over the picture in its own pixels, which needs
// its size; while that is not known the whole picture is shown.
void write_image(SvgWriter& svg, const Json& element, const std::string& data, ImageCache& images) {
  const bool cover = text(element, "fit") == "cover";
  const Crop crop = crop_of(element);
  const std::optional<ImageSize> size = crop.whole() ? std::nullopt : images.size_of(text(element, "src"));
  const char* aspect = cover ? "xMidYMid slice" : "xMidYMid meet";
  if (!size && !cover) {
    svg.raw("<image");
    svg.attribute("href", data);
    write_box(svg, element);
    svg.raw(" preserveAspectRatio=\"xMidYMid meet\"/>");
    return;
  }
  // A nested svg clips what it shows to its own box.
  svg.raw("<svg");
  write_box(svg, element);
  if (!size) {
    svg.raw(" overflow=\"hidden\"><image");
    svg.attribute("href", data);
    svg.attribute("width", number(element, "width"));
    svg.attribute("height", number(element, "height"));
    svg.attribute("preserveAspectRatio", aspect);
    svg.raw("/></svg>");
    return;
  }
  const double width = static_cast<double>(size->width), height = static_cast<double>(size->height);
  auto write_crop_box = [&] {
    svg.number(crop.x * width);
    for (double value : {crop.y * height, crop.width * width, crop.height * height}) {
      svg.raw(" ");
      svg.number(value);
    }
  };
  svg.raw(" viewBox=\"");
  write_crop_box();
  svg.raw("\"");
  svg.attribute("preserveAspectRatio", aspect);
  svg.raw(" overflow=\"hidden\">");
  // Fitted whole, the crop leaves room in the box where the rest of the picture would show:
  // a second nested svg, as large as the crop, keeps it out. Covering, the box holds nothing
  // but the crop already.
  if (!cover) {
    svg.raw("<svg");
    svg.attribute("x", crop.x * width);
    svg.attribute("y", crop.y * height);
    svg.attribute("width", crop.width * width);
    svg.attribute("height", crop.height * height);
    svg.raw(" viewBox=\"");
    write_crop_box();
    svg.raw("\" overflow=\"hidden\">");
  }
  svg.raw("<image");
  svg.attribute("href", data);
  svg.attribute("width", width);
  svg.attribute("height", height);
  svg.raw(" preserveAspectRatio=\"none\"/>");
  if (!cover) svg.raw("</svg>");
  svg.raw("</svg>");
}

// How the groups around an element show it: hidden when any of them is hidden, its opacity
// multiplied by all of theirs.
struct GroupEffect {
  bool shown = true;
  double opacity = 1;
};

// The groups of a design's checked elements, each worked out once however many members and
// groups inside it ask. The design is read as untrusted: a parent that is not a group of the
// design is no group, and a chain that comes back on itself or goes deeper than groups go
// ends where it does.
class GroupEffects {
 public:
  explicit GroupEffects(const std::vector<Json>& elements) : elements_(elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const Json& element = elements[i];
      if (text(element, "type") != "group" || !element.contains("id")) continue;
      if (index_.emplace(text(element, "id"), groups_.size()).second) groups_.push_back(Group{i, State::Unknown, GroupEffect{}});
    }
  }

  GroupEffect of(const Json& element) {
    auto group = parent_of(element);
    return group ? resolved(*group) : GroupEffect{};
  }

 private:
  enum class State { Unknown, Visiting, Done };
  struct Group {
    std::size_t element;
    State state = State::Unknown;
    GroupEffect effect;
  };

  std::optional<std::size_t> parent_of(const Json& element) const {
    auto parent = element.find("parent");
    if (parent == element.end()) return std::nullopt;
    auto found = index_.find(parent->get_ref<const std::string&>());
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  // The effect of group `start` with the groups above it, walking up to the first group
  // already known (or the top) and then down again, so that each group is worked out once.
  GroupEffect resolved(std::size_t start) {
    path_.clear();
    GroupEffect above;
    for (std::optional<std::size_t> at = start; at;) {
      Group& group = groups_[*at];
      if (group.state == State::Done) {
        above = group.effect;
        break;
      }
      if (group.state == State::Visiting || path_.size() > kMaxGroupDepth) break;
      group.state = State::Visiting;
      path_.push_back(*at);
      at = parent_of(elements_[group.element]);
    }
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      Group& group = groups_[*it];
      const Json& element = elements_[group.element];
      above = {above.shown && !element["hidden"].get<bool>(), above.opacity * number(element, "opacity")};
      group.effect = above;
      group.state = State::Done;
    }
    return groups_[start].effect;
  }

  const std::vector<Json>& elements_;
  std::unordered_map<std::string, std::size_t> index_;  // group id -> groups_ index
  std::vector<Group> groups_;
  std::vector<std::size_t> path_;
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
    write_image(svg, element, *data, images);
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
  // An element that breaks a rule of its type is left out whole, and so is a hidden one and
  // one in a hidden group. Groups draw nothing themselves.
  std::vector<Json> checked;
  auto elements = design.find("elements");
  if (elements != design.end() && elements->is_array()) {
    for (const Json& given : *elements) {
      if (checked.size() == kMaxElements) break;
      if (auto element = stored_element(given)) checked.push_back(std::move(*element));
    }
  }
  GroupEffects groups(checked);
  ImageCache cache(images);
  std::vector<const Json*> drawn;
  for (Json& element : checked) {
    if (element["hidden"].get<bool>() || text(element, "type") == "group") continue;  // listed in the layers, never drawn
    const GroupEffect effect = groups.of(element);
    if (!effect.shown) continue;
    if (effect.opacity != 1) element["opacity"] = number(element, "opacity") * effect.opacity;
    if (text(element, "type") == "image") {
      const Crop crop = crop_of(element);
      cache.shown_in(text(element, "src"), {number(element, "width") / crop.width, number(element, "height") / crop.height,
                                            text(element, "fit") == "cover"});
    }
    drawn.push_back(&element);
  }
  std::size_t in_layer = 0, layer_text = 0;
  for (const Json* drawn_element : drawn) {
    const Json& element = *drawn_element;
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
