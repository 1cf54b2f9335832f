/*
 * Reads an SVG once with libxml2's streaming reader, without drawing it, and either refuses it
 * with a reason or yields its size, a count of elements that need extra surfaces and the bytes of
 * its embedded images. run passes the nodes one by one to node, which refuses, records or ignores
 * them; an href goes on to nested. The element count, the style flag and the result build up in
 * the Scanner across nodes, so one object serves one document. Embedded images are unpacked but
 * not examined here.
 */
#include "render/svg_scan.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

namespace vorel::engine_program {

namespace {

struct ReaderFree {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// Maps libxml2's null to an empty view. The view points into the reader's memory and is to be used
// before the reader moves on.
std::string_view text_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Folds the case of `text` alone, so `lower` has to be in lower case already.
bool contains_folded(std::string_view text, std::string_view lower) {
  auto found = std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                           [](char a, char b) { return g_ascii_tolower(a) == b; });
  return found != text.end();
}

bool is_number_start(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (g_ascii_isdigit(c)) return true;
  return (c == '.' || c == '-' || c == '+') && at + 1 < text.size() &&
         (g_ascii_isdigit(text[at + 1]) || (text[at + 1] == '.' && at + 2 < text.size() && g_ascii_isdigit(text[at + 2])));
}

// Whether every number in `value` is at most kMaxSvgNumber in size. Words are skipped whole:
// the digits of "#ff0000" or "layer2" are no numbers, nor is the unit after one.
bool numbers_are_bounded(std::string_view value) {
  // In "translate(10,-20)" the word is passed over, the brackets and the comma are single steps,
  // and 10 and -20 are read as numbers.
  for (std::size_t at = 0; at < value.size();) {
    const char c = value[at];
    if (g_ascii_isalpha(c) || c == '#' || c == '_') {
      while (at < value.size() && (g_ascii_isalnum(value[at]) || value[at] == '#' || value[at] == '_')) ++at;
    } else if (is_number_start(value, at)) {
      double number = 0;
      // from_chars takes a minus but no plus sign, so a plus is stepped over first.
      const char* begin = value.data() + at + (c == '+' ? 1 : 0);
      auto [end, error] = std::from_chars(begin, value.data() + value.size(), number);
      // A number too large for a double, such as 1e999, comes back as an error and is refused like
      // one above the limit.
      if (error != std::errc() || !std::isfinite(number) || std::abs(number) > kMaxSvgNumber) return false;
      at = static_cast<std::size_t>(end - value.data());
    } else {
      ++at;
    }
  }
  return true;
}

// A length in absolute units as pixels (96 per inch); nothing for percentages, font-relative
// units or anything else.
std::optional<double> absolute_length(std::string_view value) {
  while (!value.empty() && g_ascii_isspace(value.front())) value.remove_prefix(1);
  while (!value.empty() && g_ascii_isspace(value.back())) value.remove_suffix(1);
  double number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || !std::isfinite(number) || number <= 0) return std::nullopt;
  // What follows the number has to match a unit exactly: 72pt gives 72 x 96 / 72 = 96 pixels,
  // while 100% and 2em match none.
  const std::string_view unit(end, value.data() + value.size() - end);
  static constexpr std::array<std::pair<std::string_view, double>, 7> kUnits{
      {{"", 1}, {"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96}}};
  for (auto [name, pixels] : kUnits)
    if (unit == name) return number * pixels;
  return std::nullopt;
}

// The width and height of a viewBox ("min-x min-y width height").
std::optional<std::pair<double, double>> view_box_size(std::string_view value) {
  std::array<double, 4> numbers{};
  std::size_t found = 0;
  const char* at = value.data();
  const char* end = value.data() + value.size();
  while (found < 4) {
    while (at < end && (g_ascii_isspace(*at) || *at == ',')) ++at;
    auto [next, error] = std::from_chars(at, end, numbers[found]);
    if (error != std::errc()) return std::nullopt;
    at = next;
    ++found;
  }
  // Written as negations so that NaN, which from_chars can read, is turned away too.
  if (!(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  return std::pair{numbers[2], numbers[3]};
}

// The bytes of a data: address ("data:[<type>][;base64],<data>"), base64 or percent-encoded.
std::optional<std::string> data_address_bytes(std::string_view address) {
  const auto comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The caller has checked for the five bytes of "data:", so the comma lies at 5 or later.
  const std::string_view meta = address.substr(5, comma - 5), data = address.substr(comma + 1);
  if (contains_folded(meta, ";base64")) {
    std::string text(data);
    gsize size = 0;
    // The decoded bytes overwrite the text from its start and are fewer, so the string is cut to
    // their count afterwards.
    g_base64_decode_inplace(text.data(), &size);
    text.resize(size);
    return text;
  }
  std::string bytes;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // %3C becomes 3 x 16 + 12 = 60, the less-than sign; a percent sign without two hex digits
    // after it stays as it is.
    if (data[i] == '%' && i + 2 < data.size() && g_ascii_isxdigit(data[i + 1]) && g_ascii_isxdigit(data[i + 2])) {
      bytes += static_cast<char>(g_ascii_xdigit_value(data[i + 1]) * 16 + g_ascii_xdigit_value(data[i + 2]));
      i += 2;
    } else {
      bytes += data[i];
    }
  }
  return bytes;
}

// Attributes whose numbers are coordinates and lengths of path data, names and texts: a
// path may well run far outside the drawing, and its coordinates allocate nothing.
bool is_free_text(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kFree{"d", "points", "id", "class", "font-family", "lang", "version"};
  return std::find(kFree.begin(), kFree.end(), name) != kFree.end() || name.starts_with("data-") ||
         name.starts_with("aria-");
}

class Scanner {
 public:
  std::expected<SvgScan, std::string> run(std::string_view text) {
    // A plain search of the whole text before parsing, so the words count even inside a comment.
    if (text.find("<!ENTITY") != std::string_view::npos) return refuse("it declares entities");
    xmlInitParser();
    std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
        text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader || text.size() > static_cast<std::size_t>(INT32_MAX)) return refuse("it cannot be read");
    int status = 0;
    // 1 is a node read, 0 the end of the document and -1 a parse error.
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
      if (auto refused = node(reader.get())) return std::unexpected(*refused);
    }
    if (status != 0) return refuse("it is not well-formed XML");
    if (!(scan_.width > 0 && scan_.height > 0)) return refuse("it has no <svg> element of a known size");
    return std::move(scan_);
  }

 private:
  static std::unexpected<std::string> refuse(std::string why) { return std::unexpected("the SVG is not drawn: " + why); }

  std::optional<std::string> node(xmlTextReader* reader) {
    const int type = xmlTextReaderNodeType(reader);
    const int depth = xmlTextReaderDepth(reader);
    if (type == XML_READER_TYPE_ENTITY_REFERENCE) return "the SVG is not drawn: it refers to entities";
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
      const std::string_view value = text_of(xmlTextReaderConstValue(reader));
      if (in_style_ && (contains_folded(value, "data:") || contains_folded(value, "@import")))
        return "the SVG is not drawn: a style names another document";
      return std::nullopt;
    }
    if (type == XML_READER_TYPE_END_ELEMENT) {
      in_style_ = false;
      return std::nullopt;
    }
    if (type != XML_READER_TYPE_ELEMENT) return std::nullopt;
    if (++elements_ > kMaxSvgElements)
      return "the SVG is not drawn: it has more than " + std::to_string(kMaxSvgElements) + " elements";
    // The root is at depth 0, so at most kMaxSvgDepth levels are let in.
    if (depth >= kMaxSvgDepth) return "the SVG is not drawn: its elements nest too deep";
    const std::string_view name = text_of(xmlTextReaderConstLocalName(reader));
    const std::string_view ns = text_of(xmlTextReaderConstNamespaceUri(reader));
    if (ns.starts_with("http://www.w3.org/2001/XInclude") || name == "include")
      return "the SVG is not drawn: it includes other documents";
    // An empty style element has no end node to clear the flag again, so it must not set it.
    in_style_ = name == "style" && !xmlTextReaderIsEmptyElement(reader);
    // drawing_pixels counts these as extra canvases: a filter holding feOffset and feGaussianBlur
    // adds 3, which makes four canvases with the drawing itself.
    if (name == "filter" || name == "mask" || name == "pattern" || name.starts_with("fe")) ++scan_.surfaces;
    const bool root = depth == 0;
    if (root && name != "svg") return "the SVG is not drawn: its root is not <svg>";
    std::optional<double> width, height;
    std::optional<std::pair<double, double>> view_box;
    // From here the reader stands on attributes, so the element's name, namespace and emptiness
    // have to be read above.
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const std::string_view attribute = text_of(xmlTextReaderConstLocalName(reader));
      const std::string_view prefix = text_of(xmlTextReaderConstPrefix(reader));
      const std::string_view value = text_of(xmlTextReaderConstValue(reader));
      // Matched by local name and ahead of the prefix test, so that xlink:href is treated like
      // href.
      if (attribute == "href") {
        if (auto refused = nested(value)) return refused;
        continue;
      }
      // Attributes of other vocabularies (an editor's own notes) are not drawn.
      if (!prefix.empty()) continue;
      if (attribute == "style" && (contains_folded(value, "data:") || contains_folded(value, "@import")))
        return "the SVG is not drawn: a style names another document";
      if (!is_free_text(attribute) && attribute != "style" && !numbers_are_bounded(value))
        return "the SVG is not drawn: " + std::string(attribute) + " holds a number beyond " +
               std::to_string(static_cast<int>(kMaxSvgNumber));
      if (root && attribute == "width") width = absolute_length(value);
      if (root && attribute == "height") height = absolute_length(value);
      if (root && attribute == "viewBox") view_box = view_box_size(value);
    }
    if (root) {
      // The sides fall back on the viewBox separately: width 100%, height 50 and viewBox "0 0 200
      // 100" give 200 x 50. A side found in neither place is 0, and run then refuses the document.
      scan_.width = width ? *width : view_box ? view_box->first : 0;
      scan_.height = height ? *height : view_box ? view_box->second : 0;
    }
    return std::nullopt;
  }

  std::optional<std::string> nested(std::string_view address) {
    while (!address.empty() && g_ascii_isspace(address.front())) address.remove_prefix(1);
    // Other addresses are passed over, not refused. The length is checked first because the
    // comparison reads up to five bytes.
    if (address.size() < 5 || g_ascii_strncasecmp(address.data(), "data:", 5) != 0) return std::nullopt;
    auto bytes = data_address_bytes(address);
    if (!bytes) return "the SVG is not drawn: a data: address without data";
    // Kept as they are for drawing_pixels, which measures them and has an SVG among them scanned
    // in its turn.
    scan_.images.push_back(std::move(*bytes));
    return std::nullopt;
  }

  SvgScan scan_;
  std::size_t elements_ = 0;
  bool in_style_ = false;
};

}  // namespace

std::expected<SvgScan, std::string> scan_svg(std::string_view text) { return Scanner().run(text); }

}  // namespace vorel::engine_program
