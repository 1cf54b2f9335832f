// Designs drawn as SVG text, and SVG drawn into PNG pictures by librsvg: the SVG compared
// element by element, the pictures read back and looked at pixel by pixel.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/design_images.h"
#include "render/design_png.h"
#include "render/design_svg.h"
#include "server/route_areas.h"
#include "settings/assets.h"
#include "image_makers.h"
#include "test_support.h"

namespace vorel::engine_program {
namespace {

// Checks designs given as JSON by turning them into SVG text or layers, and checks that SVG drawn
// into PNG or PDF bytes. Text checks compare whole strings: svg_of reports an unexpected refusal,
// and element_svg strips the canvas so that one element can be compared alone. Picture checks go
// on through render, which draws the SVG at a chosen width and wraps the PNG in a Picture whose
// pixels are compared with near. Image elements get their bytes through an ImageSource callback,
// either a lambda that records or fakes answers or the real asset_images reading a temporary
// folder. The canvas text below has to match the 200 x 100 white canvas that element_svg asks for,
// character for character.
const std::string kCanvas =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">)svg"
    R"svg(<rect width="200" height="100" fill="#ffffff"/>)svg";

// A refused design is recorded as a test failure, but the helper still returns an empty string, so
// the caller runs on and may report a second failure. The message after EXPECT_TRUE is only
// evaluated when the check fails, so error() is not asked of a successful result.
std::string svg_of(const Json& design, const ImageSource& images = {}) {
  auto svg = design_svg(design, images);
  EXPECT_TRUE(svg) << svg.error().message;
  return svg ? *svg : "";
}

// The SVG of one element on a 200 x 100 canvas, without the canvas around it.
std::string element_svg(const Json& element, const ImageSource& images = {}) {
  std::string svg = svg_of({{"width", 200}, {"height", 100}, {"elements", Json::array({element})}}, images);
  // The prefix and suffix are checked before cutting, because the lengths used below only fit a
  // string that has both. On a mismatch the uncut SVG is returned, so the caller's comparison
  // shows what was really written.
  if (!svg.starts_with(kCanvas) || !svg.ends_with("</svg>\n")) {
    ADD_FAILURE() << "not on the canvas: " << svg;
    return svg;
  }
  // The 7 is the length of the closing tag with its line break: six characters for </svg> and one
  // for the newline. An element that is left out therefore gives an empty string.
  return svg.substr(kCanvas.size(), svg.size() - kCanvas.size() - 7);
}

// A bad canvas and a bad background are treated differently: the first refuses the whole design,
// the second falls back to white. Colours are written in lower case with their alpha kept, so
// #10AB2Fcc comes out as #10ab2fcc.
TEST(DesignSvg, DrawsTheCanvasAndItsBackground) {
  EXPECT_EQ(svg_of({{"width", 200}, {"height", 100}}), kCanvas + "</svg>\n");
  EXPECT_EQ(svg_of({{"width", 1080}, {"height", 1350}, {"background", "#10AB2Fcc"}, {"elements", Json::array()}}),
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1080" height="1350" viewBox="0 0 1080 1350">)svg"
            R"svg(<rect width="1080" height="1350" fill="#10ab2fcc"/></svg>)svg" "\n");
  // A canvas is needed; a background that is not a colour (none included) is white.
  for (const Json& design : {Json::array(), Json{{"width", 0}, {"height", 10}}, Json{{"width", 10}},
                             Json{{"width", 10.5}, {"height", 10}}, Json{{"width", "10"}, {"height", 10}},
                             Json{{"width", 16385}, {"height", 10}}})
    EXPECT_FALSE(design_svg(design, {})) << design.dump();
  for (const char* background : {"none", "red", "#12345", "rgb(1,2,3)", "#ggg"})
    EXPECT_EQ(svg_of({{"width", 200}, {"height", 100}, {"background", background}}), kCanvas + "</svg>\n")
        << background;
}

// Whole strings are compared, so attribute order, number formatting and defaults are all part of
// what is fixed here. A change in any of them must be carried into these rows.
TEST(DesignSvg, DrawsEachKindOfElement) {
  struct Case {
    const char* name;
    Json element;
    std::string svg;
  };
  // Each element sits in a group that turns it around the centre of its box: x 10, y 20, width 100
  // and height 50 give rotate(45 60 45). Angles are brought into one positive turn, so -0.5
  // becomes 359.5. A first baseline lies at size x (lineHeight / 2 + 0.35) below the top: size 10
  // gives 9.5 at the default 1.2 and 13.5 at 2. Later lines follow at size x lineHeight, hence 9.5
  // then 21.5, or 13.5 then 33.5.
  const Case cases[] = {
      {"rect",
       {{"type", "rect"}, {"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}, {"rotation", 45}, {"opacity", 0.5},
        {"fill", "#FF0000"}, {"stroke", "#00f"}, {"strokeWidth", 2.5}},
       R"svg(<g transform="rotate(45 60 45)" opacity="0.5"><rect x="10" y="20" width="100" height="50" fill="#ff0000" stroke="#00f" stroke-width="2.5"/></g>)svg"},
      {"rect, rounded: the radius stops at half the shorter side",
       {{"type", "rect"}, {"width", 40}, {"height", 10}, {"radius", 8}},
       R"svg(<g transform="rotate(0 20 5)" opacity="1"><rect x="0" y="0" width="40" height="10" rx="5" ry="5" fill="#4f7cff" stroke="none" stroke-width="0"/></g>)svg"},
      {"text, lines twice the size apart and spaced letters",
       {{"type", "text"}, {"text", "a\nb"}, {"font", {{"size", 10}}}, {"lineHeight", 2}, {"letterSpacing", -1.5}},
       R"svg(<g transform="rotate(0 50 50)" opacity="1"><text font-family="sans-serif" font-size="10" font-weight="400" font-style="normal" fill="#111111" text-anchor="start" letter-spacing="-1.5" xml:space="preserve">)svg"
       R"svg(<tspan x="0" y="13.5">a</tspan><tspan x="0" y="33.5">b</tspan></text></g>)svg"},
      {"rect defaults", {{"type", "rect"}},
       R"svg(<g transform="rotate(0 50 50)" opacity="1"><rect x="0" y="0" width="100" height="100" fill="#4f7cff" stroke="none" stroke-width="0"/></g>)svg"},
      {"ellipse",
       {{"type", "ellipse"}, {"x", -10}, {"y", 5}, {"width", 30}, {"height", 11}, {"fill", "none"}, {"stroke", "#123"}},
       R"svg(<g transform="rotate(0 5 10.5)" opacity="1"><ellipse cx="5" cy="10.5" rx="15" ry="5.5" fill="none" stroke="#123" stroke-width="0"/></g>)svg"},
      {"line", {{"type", "line"}, {"x", 1}, {"y", 2}, {"width", 200}, {"height", 20}, {"rotation", -0.5}},
       R"svg(<g transform="rotate(359.5 101 12)" opacity="1"><line x1="1" y1="12" x2="201" y2="12" stroke="#111111" stroke-width="4" stroke-linecap="round"/></g>)svg"},
      {"text, two lines centred",
       {{"type", "text"}, {"x", 10}, {"y", 20}, {"width", 100}, {"height", 40}, {"text", "Hello\n  world"},
        {"font", {{"family", "DejaVu Serif"}, {"size", 20}, {"weight", 700}, {"style", "italic"}, {"align", "center"}}}},
       R"svg(<g transform="rotate(0 60 40)" opacity="1"><text font-family="DejaVu Serif" font-size="20" font-weight="700" font-style="italic" fill="#111111" text-anchor="middle" xml:space="preserve">)svg"
       R"svg(<tspan x="60" y="39">Hello</tspan><tspan x="60" y="63">  world</tspan></text></g>)svg"},
      {"text, right-aligned with a stroke and a partial font",
       {{"type", "text"}, {"width", 50}, {"text", "R\t"}, {"stroke", "#fff"}, {"strokeWidth", 1}, {"fill", "none"},
        {"font", {{"align", "right"}}}},
       R"svg(<g transform="rotate(0 25 50)" opacity="1"><text font-family="sans-serif" font-size="48" font-weight="400" font-style="normal" fill="none" text-anchor="end" xml:space="preserve" stroke="#fff" stroke-width="1">)svg"
       "<tspan x=\"50\" y=\"45.6\">R\t</tspan></text></g>"},
      {"text, empty line and empty text",
       {{"type", "text"}, {"text", "\n"}, {"font", {{"size", 10}}}},
       R"svg(<g transform="rotate(0 50 50)" opacity="1"><text font-family="sans-serif" font-size="10" font-weight="400" font-style="normal" fill="#111111" text-anchor="start" xml:space="preserve">)svg"
       R"svg(<tspan x="0" y="9.5"></tspan><tspan x="0" y="21.5"></tspan></text></g>)svg"},
      {"image of a site, never fetched",
       {{"type", "image"}, {"src", "https://images.example/a.jpg"}, {"x", 3}, {"width", 10}, {"height", 20},
        {"author", "A"}, {"link", "https://example.com/a"}},
       R"svg(<g transform="rotate(0 8 10)" opacity="1"><rect x="3" y="0" width="10" height="20" fill="#d9d9d9"/></g>)svg"},
  };
  for (const auto& c : cases) EXPECT_EQ(element_svg(c.element), c.svg) << c.name;
}

// The callback's answer is checked before it is written: a missing answer, a file address and an
// SVG data address all end in the same grey box. Only the PNG data address reaches an image
// element.
TEST(DesignSvg, ImagesComeFromTheSourceAsDataAddresses) {
  std::map<std::string, int> asked;
  std::map<std::string, std::pair<double, double>> places;
  // The lambda counts the requests and keeps the last place given for each source, so the checks
  // below can see both how often and for what size a source was asked.
  ImageSource images = [&](std::string_view src, ImagePlace place) -> std::optional<std::string> {
    ++asked[std::string(src)];
    places[std::string(src)] = {place.width, place.height};
    if (src == "asset:a/b.png") return "data:image/png;base64,AAAA";
    if (src == "asset:file.png") return "file:///etc/passwd";  // not a data address: never written
    if (src == "asset:doc.svg") return "data:image/svg+xml;base64,AAAA";  // no document is written
    return std::nullopt;
  };
  const std::string grey = R"svg(<rect x="0" y="0" width="100" height="100" fill="#d9d9d9"/>)svg";
  const std::string group = R"svg(<g transform="rotate(0 50 50)" opacity="1">)svg";
  EXPECT_EQ(element_svg({{"type", "image"}, {"src", "asset:a/b.png"}}, images),
            group + R"svg(<image href="data:image/png;base64,AAAA" x="0" y="0" width="100" height="100" preserveAspectRatio="xMidYMid meet"/></g>)svg");
  EXPECT_EQ(element_svg({{"type", "image"}, {"src", "asset:missing.png"}}, images), group + grey + "</g>");
  EXPECT_EQ(element_svg({{"type", "image"}, {"src", "asset:file.png"}}, images), group + grey + "</g>");
  EXPECT_EQ(element_svg({{"type", "image"}, {"src", "asset:doc.svg"}}, images), group + grey + "</g>");

  // Each source is asked for once per drawing, however many elements show it.
  asked.clear();
  Json twice = {{"type", "image"}, {"src", "asset:a/b.png"}};
  // The copies differ from the default 100 x 100 box in one side each: 300 x 100 and 100 x 200.
  // The expected place is 300 x 200, the largest width and the largest height taken separately,
  // although no single element has that box.
  Json wide = twice, tall = twice;
  wide["width"] = 300;
  tall["height"] = 200;
  std::string svg = svg_of({{"width", 10}, {"height", 10}, {"elements", {twice, wide, tall}}}, images);
  EXPECT_EQ(asked, (std::map<std::string, int>{{"asset:a/b.png", 1}}));
  // ... for the largest box any of them shows it in.
  EXPECT_EQ(places["asset:a/b.png"], std::pair(300.0, 200.0));

}

// The text tries to close its own span and open a script. The ampersand of an entity already in
// the text is escaped as well, so &amp; becomes &amp;amp; and is shown as the characters that were
// typed.
TEST(DesignSvg, HostileTextIsEscaped) {
  const Json element = {{"type", "text"},
                        {"text", "</tspan></text><script>alert('x')</script>&amp; \"q\""},
                        {"font", {{"size", 10}}}};
  const std::string svg = element_svg(element);
  EXPECT_NE(svg.find(">&lt;/tspan&gt;&lt;/text&gt;&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&amp;amp; "
                     "&quot;q&quot;</tspan>"),
            std::string::npos)
      << svg;
  // librsvg reads it back as one well-formed document.
  EXPECT_TRUE(svg_to_png(svg_of({{"width", 200}, {"height", 100}, {"elements", {element}}}), 32));
}

// The spans of one line of a text element, as written (nested in the line's own span).
std::vector<std::string> spans_of(const std::string& svg) {
  // The search is for a tspan without attributes, so the line's outer span, which carries x and y,
  // is passed over. The text comes back still escaped, and a line written without nested spans
  // gives an empty list.
  std::vector<std::string> spans;
  const std::string open = "<tspan>";
  for (auto at = svg.find(open); at != std::string::npos; at = svg.find(open, at)) {
    // Moving past the opening tag lets the text be cut from here, and also makes the next search
    // go forward instead of finding the same tag again.
    at += open.size();
    spans.push_back(svg.substr(at, svg.find("</tspan>", at) - at));
  }
  return spans;
}

// One bad value, or one unknown key, drops the whole element rather than being replaced by a
// default. The limits are met from just outside: a position of 100001, a stroke width of 1001 and
// a text of 65537 bytes.
TEST(DesignSvg, ElementsThatBreakTheirRulesAreLeftOut) {
  const Json bad_values[] = {
      {{"type", "rect"}, {"x", "10"}}, {{"type", "rect"}, {"x", 100001}}, {{"type", "rect"}, {"y", nullptr}},
      {{"type", "rect"}, {"width", -1}}, {{"type", "rect"}, {"height", 1e6}}, {{"type", "rect"}, {"rotation", "45"}},
      {{"type", "rect"}, {"opacity", 1.5}}, {{"type", "rect"}, {"fill", "red"}}, {{"type", "rect"}, {"fill", "#ff000\""}},
      {{"type", "rect"}, {"stroke", "#12"}}, {{"type", "rect"}, {"strokeWidth", 1001}}, {{"type", "rect"}, {"foo", 1}},
      {{"type", "rect"}, {"text", "on a rect"}}, {{"type", "rect"}, {"radius", -1}},
      {{"type", "text"}, {"lineHeight", 0}}, {{"type", "text"}, {"letterSpacing", 1e9}}, {{"type", "script"}}, {{"type", "RECT"}}, {{"x", 1}}, Json("rect"),
      Json::array(),
      // Text that is not UTF-8, holds control characters or U+FFFF, or is over 64 KiB.
      {{"type", "text"}, {"text", "a\x01" "b"}}, {{"type", "text"}, {"text", "a\rb"}}, {{"type", "text"}, {"text", "\xC2\x85"}},
      {{"type", "text"}, {"text", "bad \xFF utf-8"}}, {{"type", "text"}, {"text", "\xC0\xAF"}},
      {{"type", "text"}, {"text", "\xEF\xBF\xBF"}}, {{"type", "text"}, {"text", std::string(65537, 'a')}},
      {{"type", "text"}, {"font", "serif"}}, {{"type", "text"}, {"font", {{"family", "a;b"}}}},
      {{"type", "text"}, {"font", {{"family", "\"x\""}}}}, {{"type", "text"}, {"font", {{"weight", 450}}}},
      {{"type", "text"}, {"font", {{"style", "oblique"}}}}, {{"type", "text"}, {"font", {{"color", "#000"}}}},
      // Image sources that are neither an https address nor an asset path.
      {{"type", "image"}}, {{"type", "image"}, {"src", "javascript:alert(1)"}},
      {{"type", "image"}, {"src", "http://a.example/x.png"}}, {{"type", "image"}, {"src", "file:///etc/passwd"}},
      {{"type", "image"}, {"src", "data:image/png;base64,AAAA"}}, {{"type", "image"}, {"src", "asset:"}},
      {{"type", "image"}, {"src", "asset:../x.png"}}, {{"type", "image"}, {"src", "asset:a\\b.png"}},
      {{"type", "image"}, {"src", "asset:/etc/x.png"}}, {{"type", "image"}, {"src", "https://a.example/\x01"}}};
  // This count has to stay at zero over all the rows: an image source that breaks the rules is
  // turned down before the callback is asked about it.
  int asked = 0;
  ImageSource images = [&asked](std::string_view, ImagePlace) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  for (const Json& element : bad_values) EXPECT_EQ(element_svg(element, images), "") << json_text(element);
  EXPECT_EQ(asked, 0);
  // Good neighbours are drawn all the same; elements that are not a list draw nothing.
  const std::string svg = svg_of({{"width", 200}, {"height", 100}, {"elements", {{{"type", "rect"}, {"fill", "red"}}, {{"type", "line"}}}}});
  // The search includes the x because the canvas background is itself a rect, written with width
  // first. Looking for a plain rect would find the background every time.
  EXPECT_EQ(svg.find("<rect x"), std::string::npos);
  EXPECT_NE(svg.find("<line"), std::string::npos);
  // Here the braces make a single object with a type, not a list holding one object. It is
  // ignored, and the design still draws its bare canvas instead of being refused.
  EXPECT_EQ(svg_of({{"width", 200}, {"height", 100}, {"elements", {{"type", "rect"}}}}), kCanvas + "</svg>\n");
  // Text of exactly 64 KiB is drawn whole.
  std::string longest;
  // The text has no spaces and is far longer than one span may be, so it is cut into many. Joining
  // them again shows that no byte is lost or doubled at a cut.
  for (const auto& span : spans_of(element_svg({{"type", "text"}, {"text", std::string(65536, 'a')}}))) longest += span;
  EXPECT_EQ(longest, std::string(65536, 'a'));
  // At most 10000 elements are drawn.
  Json many = Json::array();
  // One element more than the limit is added. The remainder keeps each x between 0 and 999, so
  // that none is dropped for its position and only the count can explain a missing one.
  for (int i = 0; i < 10001; ++i) many.push_back({{"type", "rect"}, {"x", i % 1000}});
  size_t groups = 0;
  const std::string all = svg_of({{"width", 200}, {"height", 100}, {"elements", many}});
  // One group is written for each drawn element, so counting the opening tags counts the elements.
  // Stepping on by one is enough to leave the tag just found.
  for (auto at = all.find("<g "); at != std::string::npos; at = all.find("<g ", at + 1)) ++groups;
  EXPECT_EQ(groups, 10000u);
}

// A long line is cut into nested spans that carry no position, so each goes on where the one
// before it ended. Cuts fall after a space where there are spaces, and otherwise between whole
// letters with their accents.
TEST(DesignSvg, LongLinesAreWrittenAsSpansThatContinueEachOther) {
  std::string words;
  while (words.size() < 3000) words += "word ";
  // Accented letters made of a letter and a combining accent, with no space anywhere.
  std::string accents;
  // Each letter takes three bytes, one for the e and two for the accent, so the line is 1200 bytes
  // long. A cut that counts only bytes or code points could part an accent from its letter.
  for (int i = 0; i < 400; ++i) accents += "e\xCC\x81";
  for (const std::string& line : {words, accents}) {
    const std::string svg = element_svg({{"type", "text"}, {"text", line + "\nshort"}, {"font", {{"size", 10}}}});
    auto spans = spans_of(svg);
    ASSERT_GT(spans.size(), 2u) << svg.substr(0, 400);
    std::string joined;
    for (const auto& span : spans) {
      joined += span;
      EXPECT_LE(span.size(), 1024u);
      EXPECT_FALSE(span.starts_with("\xCC\x81")) << "an accent torn from its letter";
      // The last span is exempt because it ends where the line ends. It is recognised by its
      // address, which works because the loop goes over references into the vector and not over
      // copies.
      if (line == words && &span != &spans.back()) {
        EXPECT_TRUE(span.ends_with(" ")) << span;
      }
    }
    EXPECT_EQ(joined, line);
    EXPECT_NE(svg.find("<tspan x=\"0\" y=\"21.5\">short</tspan>"), std::string::npos);  // short lines stay whole
  }
  // Drawn, the spans make the same picture as one span of the whole line.
  const Json design = {{"width", 400},
                       {"height", 40},
                       {"elements", {{{"type", "text"}, {"text", words}, {"x", -300}, {"font", {{"size", 10}}}}}}};
  // The comparison SVG is written by hand with the line in one piece, so it must repeat the
  // engine's attributes exactly. Its turning centre is -300 + 50 = -250, from the default box of
  // 100. Starting at -300 brings a later stretch of the line onto the canvas, where a shift at a
  // join would be visible.
  const std::string whole =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="40" viewBox="0 0 400 40"><rect width="400" height="40" fill="#ffffff"/>)svg"
      R"svg(<g transform="rotate(0 -250 50)" opacity="1"><text font-family="sans-serif" font-size="10" font-weight="400" font-style="normal" fill="#111111" text-anchor="start" xml:space="preserve">)svg"
      R"svg(<tspan x="-300" y="9.5">)svg" + words + "</tspan></text></g></svg>";
  auto split = svg_to_png(svg_of(design), 400), one = svg_to_png(whole, 400);
  ASSERT_TRUE(split && one);
  // The encoded bytes are compared, not just the pixels. That works because both SVGs go through
  // the same drawing and encoding at the same width.
  EXPECT_TRUE(*split == *one);
}

TEST(DesignSvg, RefusesASvgBeyondItsLimit) {
  // A thousand texts of 64 KiB that each escape to five times their size.
  std::string ampersands;
  // Each text is 256 lines of 255 ampersands and a line break, 65536 bytes, which is just allowed.
  // Escaped, its ampersands take 255 x 256 x 5 = 326,400 bytes, so a thousand such texts come to
  // over 326 million. No single element breaks a rule; only the sum does.
  for (int i = 0; i < 256; ++i) ampersands += std::string(255, '&') + "\n";
  Json elements = Json::array();
  for (int i = 0; i < 1000; ++i) elements.push_back({{"type", "text"}, {"text", ampersands}});
  auto svg = design_svg({{"width", 100}, {"height", 100}, {"elements", elements}}, {});
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().kind, DrawingError::Kind::TooLarge);
  EXPECT_NE(svg.error().message.find("too large"), std::string::npos) << svg.error().message;
}

// A PNG read back into pixels.
class Picture {
 public:
  explicit Picture(const std::string& png) {
    // The reader lives on the constructor's stack. This is enough because cairo reads the whole
    // stream before the call returns and does not keep the closure.
    struct Reader {
      const std::string& bytes;
      size_t at = 0;
    } reader{png};
    surface_.reset(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // A request for more bytes than are left is reported as a read error and nothing is
          // copied. Cairo then returns a surface in an error state, so empty or cut-off data shows
          // up as valid() being false and not as a crash.
          if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(r->bytes.data() + r->at, length, data);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader));
  }
  bool valid() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  // 0xAARRGGBB (premultiplied; the same as straight for opaque pixels).
  std::uint32_t at(int x, int y) const {
    cairo_surface_flush(surface_.get());
    auto* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }

 private:
  struct Destroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  std::unique_ptr<cairo_surface_t, Destroy> surface_;
};

// Channels may differ by a little where edges are smoothed.
::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected, int tolerance = 2) {
  // All four bytes are compared, alpha included. They are taken out as signed ints so that a
  // difference below zero stays small: 0x7e against 0x80 is 2 apart and passes, where unsigned
  // subtraction would wrap round.
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (actual >> shift) & 0xff, e = (expected >> shift) & 0xff;
    if (std::abs(a - e) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

// Failures are recorded without stopping, and a refused drawing becomes a Picture of no bytes.
// Tests that read pixels near an edge therefore check the size first, where it matters.
Picture render(const Json& design, int width, const ImageSource& images = {}) {
  auto png = svg_to_png(svg_of(design, images), width);
  EXPECT_TRUE(png) << png.error().message;
  Picture picture(png ? *png : "");
  EXPECT_TRUE(picture.valid());
  return picture;
}

// A 4 x 4 blue PNG, as cairo writes it.
std::string blue_png() {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4), cairo_surface_destroy);
  // The context is declared after the surface, so it is destroyed first, while the surface it
  // draws on is still held.
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  cairo_set_source_rgb(cr.get(), 0, 0, 1);
  cairo_paint(cr.get());
  std::string png;
  cairo_surface_write_to_png_stream(
      surface.get(),
      [](void* out, const unsigned char* data, unsigned int length) {
        // Cairo hands over the PNG in pieces, so each call appends to the string. The length is
        // passed along because PNG data holds zero bytes.
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

std::string blue_png_data_address() {
  const std::string png = blue_png();
  // GLib allocates the encoded text and the caller has to release it with g_free. It is copied
  // into the string first.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  std::string address = std::string("data:image/png;base64,") + text;
  g_free(text);
  return address;
}

// The picture is drawn at 200 pixels for 100 units, so every pixel looked at below is twice its
// place in the design: pixel (92, 4) is unit (46, 2), inside the blue image that starts at x 44.
TEST(DesignPng, DrawsElementsWhereTheDesignPutsThem) {
  const Json design = {
      {"width", 100},
      {"height", 50},
      {"background", "#00ff00"},
      {"elements",
       {{{"type", "rect"}, {"x", 10}, {"y", 10}, {"width", 30}, {"height", 30}, {"fill", "#ff0000"}},
        // A square turned by 45 degrees: its centre is covered, its box's corner is not.
        {{"type", "rect"}, {"x", 50}, {"y", 5}, {"width", 40}, {"height", 40}, {"rotation", 45}, {"fill", "#0000ff"}},
        {{"type", "ellipse"}, {"x", 0}, {"y", 42}, {"width", 8}, {"height", 8}, {"fill", "#ffffff"}, {"opacity", 0.5}},
        {{"type", "image"}, {"src", "asset:blue.png"}, {"x", 44}, {"y", 0}, {"width", 4}, {"height", 4}},
        {{"type", "image"}, {"src", "https://images.example/a.jpg"}, {"x", 44}, {"y", 46}, {"width", 4}, {"height", 4}},
        {{"type", "text"}, {"x", 0}, {"y", 0}, {"width", 10}, {"text", "\xE2\x96\x88\xE2\x96\x88"},  // full blocks
         {"fill", "#000000"}, {"font", {{"family", "DejaVu Sans"}, {"size", 10}}}}}}};
  auto blue = blue_png_data_address();
  // The callback knows one asset only. The https image is drawn as the grey box, which is what the
  // pixel at (92, 96) looks for.
  Picture picture = render(design, 200, [&](std::string_view src, ImagePlace) -> std::optional<std::string> {
    if (src == "asset:blue.png") return blue;
    return std::nullopt;
  });
  ASSERT_EQ(picture.width(), 200);
  ASSERT_EQ(picture.height(), 100);
  EXPECT_TRUE(near(picture.at(50, 50), 0xffff0000));   // the red square, at twice the size
  EXPECT_TRUE(near(picture.at(190, 10), 0xff00ff00));  // background
  EXPECT_TRUE(near(picture.at(140, 50), 0xff0000ff));  // the turned square's centre
  // This is about unit (51.5, 6.5), which is 18.5 from the centre (70, 25) both ways. The turned
  // square reaches only as far as the two distances add up to 28.3, and here they add up to 37, so
  // the background shows.
  EXPECT_TRUE(near(picture.at(103, 13), 0xff00ff00));  // ... and its box's corner, uncovered
  // White at half opacity over green leaves green at 255 and lifts red and blue to about 128,
  // hence 80ff80. The tolerance is one wider to allow for the rounding of the blend.
  EXPECT_TRUE(near(picture.at(8, 92), 0xff80ff80, 3)); // half-transparent white over green
  EXPECT_TRUE(near(picture.at(92, 4), 0xff0000ff));    // the asset image
  EXPECT_TRUE(near(picture.at(92, 96), 0xffd9d9d9));   // the image that was not fetched
  EXPECT_TRUE(near(picture.at(4, 12), 0xff000000));    // the text's first block
}

TEST(DesignPng, RoundedCornersLeaveTheBackground) {
  const Json design = {{"width", 100}, {"height", 100}, {"background", "#00ff00"},
                       {"elements", {{{"type", "rect"}, {"width", 100}, {"height", 100}, {"radius", 30}, {"fill", "#ff0000"}}}}};
  Picture picture = render(design, 100);
  // With a radius of 30 the curve's centre is (30, 30). The middle of pixel (1, 1) is about 40
  // away and so outside, while that of (15, 15) is about 20.5 away and inside.
  EXPECT_TRUE(near(picture.at(1, 1), 0xff00ff00));     // the corner, cut off
  EXPECT_TRUE(near(picture.at(98, 98), 0xff00ff00));
  EXPECT_TRUE(near(picture.at(50, 1), 0xffff0000));    // the middle of an edge is still drawn
  EXPECT_TRUE(near(picture.at(15, 15), 0xffff0000));   // inside the curve
}

// A hidden element leaves what is under it showing; a locked or named one is drawn as any other.
TEST(DesignPng, HiddenElementsAreNotDrawn) {
  const Json design = {{"width", 100}, {"height", 100}, {"background", "#00ff00"},
                       {"elements", {{{"type", "rect"}, {"width", 50}, {"height", 100}, {"fill", "#0000ff"}, {"locked", true},
                                      {"name", "Left"}},
                                     {{"type", "rect"}, {"width", 100}, {"height", 100}, {"fill", "#ff0000"}, {"hidden", true}}}}};
  Picture picture = render(design, 100);
  EXPECT_TRUE(near(picture.at(25, 50), 0xff0000ff));  // the locked rect, not covered by the hidden one
  EXPECT_TRUE(near(picture.at(75, 50), 0xff00ff00));  // background where only the hidden rect is
  // The hidden element is absent from the SVG text itself, not written and then made invisible.
  EXPECT_EQ(svg_of(design).find("#ff0000"), std::string::npos);
}

TEST(DesignPng, HeightFollowsTheDrawingAndWidthsStayInTheirRange) {
  const Json square = {{"width", 1080}, {"height", 1080}, {"background", "#ff0000"}};
  Picture small = render(square, 16);
  EXPECT_EQ(small.width(), 16);
  EXPECT_EQ(small.height(), 16);
  EXPECT_TRUE(near(small.at(15, 15), 0xffff0000));
  // The height is the width times the design's ratio: 16 x 1000 / 3 = 5333.3, which becomes 5333.
  Picture tall = render({{"width", 3}, {"height", 1000}}, 16);
  EXPECT_EQ(tall.height(), 5333);
  // The values sit just outside the accepted widths, 16 to 4096, and are refused rather than
  // brought into range. default_png_width, checked below, does bring a preferred width into range.
  for (int width : {15, 0, -1, 4097}) {
    auto refused = svg_to_png(svg_of(square), width);
    ASSERT_FALSE(refused) << width;
    EXPECT_EQ(refused.error().kind, DrawingError::Kind::BadWidth);
  }

  // 16 x 16384 at 4096 wide would be over a million pixels high.
  auto too_tall = svg_to_png(svg_of({{"width", 16}, {"height", 16384}}), 4096);
  ASSERT_FALSE(too_tall);
  EXPECT_EQ(too_tall.error().kind, DrawingError::Kind::TooLarge);
  EXPECT_NE(too_tall.error().message.find("too large"), std::string::npos) << too_tall.error().message;

  struct Case {
    int preferred;
    double width, height;
    int expected;
  };
  // 1000 x 5000 gives 3663 because 3663 x 18315 is 67,087,845 pixels, just within 64 Mi
  // (67,108,864), while 3664 x 18320 would pass it. The 1 x 16384 design falls to the smallest
  // width, 16, even though its picture would then be 262,144 pixels high. A preferred width of 4
  // is raised to 16 and one of 10000 lowered to 4096.
  for (auto [preferred, w, h, expected] : {Case{1080, 1080, 1350, 1080}, Case{10000, 1080, 1080, 4096},
                                           Case{4, 10, 10, 16}, Case{4096, 1, 16384, 16}, Case{4096, 1000, 5000, 3663},
                                           Case{4096, 16384, 16384, 4096}, Case{4096, 16384, 100, 4096}}) {
    int width = default_png_width(preferred, w, h);
    EXPECT_EQ(width, expected) << preferred << " for " << w << " x " << h;
  }
}

// Splitting a design into layers must not change the picture, and it gives the drawing points at
// which it can stop when its time is used up.
TEST(DesignPng, LayersDrawTheSamePictureAndStopPastTheirBudget) {
  Json elements = Json::array();
  for (int i = 0; i < 40; ++i) {
    static const char* types[] = {"rect", "ellipse", "line", "text"};
    // Position, turn and opacity vary so that neighbours overlap and show through each other, also
    // across the border between two layers. A layer drawn out of order or blended separately would
    // change the result.
    elements.push_back({{"type", types[i % 4]}, {"x", i * 9}, {"y", i * 5}, {"width", 80}, {"height", 30},
                        {"rotation", i * 17 % 360}, {"opacity", (i % 5 + 1) / 5.0}, {"text", "Layer " + std::to_string(i)}});
    // Text is not allowed on the other three types. Left in place, it would get those elements
    // dropped and the layers would hold fewer elements than counted below.
    if (i % 4 != 3) elements.back().erase("text");
  }
  elements.push_back({{"type", "text"}, {"text", std::string(9000, 'a')}});
  elements.push_back({{"type", "text"}, {"text", "after a long text"}});
  const Json design = {{"width", 400}, {"height", 300}, {"background", "#abcdef"}, {"elements", elements}};
  auto layers = design_svg_layers(design, {});
  ASSERT_TRUE(layers) << layers.error().message;
  // 16 elements a layer, and a layer ends once its texts hold 8 KiB.
  ASSERT_EQ(layers->size(), 4u);
  EXPECT_NE(layers->front().find("fill=\"#abcdef\""), std::string::npos);
  // Only the first layer paints the background. In any later layer it would cover what had been
  // drawn before.
  EXPECT_EQ((*layers)[1].find("fill=\"#abcdef\""), std::string::npos);
  EXPECT_NE(layers->back().find("after a long text"), std::string::npos);
  auto whole = svg_to_png(svg_of(design), 300);
  ASSERT_TRUE(whole) << whole.error().message;
  auto layered = svg_layers_to_png(*layers, 300);
  ASSERT_TRUE(layered) << layered.error().message;
  EXPECT_TRUE(*layered == *whole);

  Json many = Json::array();
  // Ten thousand large half-transparent ellipses make 625 layers of 16, far more than a
  // millisecond of drawing, so the test does not hang on the speed of the machine.
  for (int i = 0; i < 10000; ++i) many.push_back({{"type", "ellipse"}, {"width", 1000}, {"height", 1000}, {"opacity", 0.5}});
  layers = design_svg_layers({{"width", 1000}, {"height", 1000}, {"elements", many}}, {});
  ASSERT_TRUE(layers);
  auto stopped = svg_layers_to_png(*layers, 1000, std::chrono::milliseconds(1));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, DrawingError::Kind::TooLarge);
  EXPECT_NE(stopped.error().message.find("takes too long to draw"), std::string::npos) << stopped.error().message;
}

// A PDF's size limit holds while cairo writes (nothing past it is kept), and its budget
// stops it between layers as a picture's does.
TEST(DesignPdf, ADocumentPastItsLimitOrBudgetIsRefused) {
  Json many = Json::array();
  for (int i = 0; i < 400; ++i)
    many.push_back({{"type", "text"}, {"x", i % 50}, {"y", i}, {"width", 300}, {"text", "Line " + std::to_string(i)}});
  auto layers = design_svg_layers({{"width", 400}, {"height", 400}, {"elements", many}}, {});
  ASSERT_TRUE(layers);
  auto whole = svg_layers_to_pdf(*layers);
  ASSERT_TRUE(whole) << whole.error().message;
  ASSERT_TRUE(whole->starts_with("%PDF-"));
  // One limit is passed almost at once and the other only by the last byte. The check further down
  // with the exact size shows that the limit itself is still allowed. This relies on the same
  // layers giving a PDF of the same size each time.
  for (std::size_t limit : {std::size_t{100}, whole->size() - 1}) {
    auto refused = svg_layers_to_pdf(*layers, limit);
    ASSERT_FALSE(refused) << limit;
    EXPECT_EQ(refused.error().kind, DrawingError::Kind::TooLarge);
    EXPECT_EQ(refused.error().message, "the PDF of this design is larger than " + std::to_string(limit) + " bytes");
  }
  EXPECT_TRUE(svg_layers_to_pdf(*layers, whole->size()));
  // With a limit of 0 and no time at all, the answer is the message about time and not the one
  // about size.
  auto stopped = svg_layers_to_pdf(*layers, 0, std::chrono::milliseconds(0));
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().message.find("takes too long to draw"), std::string::npos) << stopped.error().message;
}

TEST(DesignPng, LoadsNothingButDataAddresses) {
  test::TempDir dir;
  // A red picture on disk that the SVG names by a file address, directly and from inside
  // an SVG image given as a data address: neither is drawn.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> red(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(red.get()), cairo_destroy);
  cairo_set_source_rgb(cr.get(), 1, 0, 0);
  cairo_paint(cr.get());
  const auto file = dir / "red.png";
  ASSERT_EQ(cairo_surface_write_to_png(red.get(), file.c_str()), CAIRO_STATUS_SUCCESS);
  const std::string address = "file://" + file.string();
  // The inner SVG names the red file by its address and is itself embedded as data, so the outer
  // reference is an allowed one and only the nested reference points to the disk.
  const std::string inner = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><image href=")svg" +
                            address + R"svg(" width="10" height="10"/></svg>)svg";
  gchar* inner_text = g_base64_encode(reinterpret_cast<const guchar*>(inner.data()), inner.size());
  const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)svg"
                          R"svg(<rect width="20" height="10" fill="#ffffff"/><image href=")svg" + address +
                          R"svg(" width="10" height="10"/><image href="data:image/svg+xml;base64,)svg" + inner_text +
                          R"svg(" x="10" width="10" height="10"/></svg>)svg";
  g_free(inner_text);
  auto png = svg_to_png(svg, 20);
  ASSERT_TRUE(png) << png.error().message;
  Picture picture(*png);
  // The left half would hold the directly named file and the right half the nested one. White in
  // both means that the background is all that was drawn.
  EXPECT_TRUE(near(picture.at(5, 5), 0xffffffff));
  EXPECT_TRUE(near(picture.at(15, 5), 0xffffffff));
  // The same file through a data address is drawn: the test would see it.
  EXPECT_TRUE(near(render({{"width", 10}, {"height", 10}, {"elements", {{{"type", "image"}, {"src", "asset:x.png"}}}}}, 20,
                          [&](std::string_view, ImagePlace) { return blue_png_data_address(); })
                       .at(10, 10),
                   0xff0000ff));
}

TEST(DesignPng, RefusesWhatIsNotASvg) {
  // The width of 100 is in range, so the refusal can only come from the text. The last string is
  // well-formed SVG but has no size and no content, and it is refused like the others.
  for (const std::string& bad : {std::string(), std::string("not svg"), std::string("<svg"), std::string("\xFF\xFE<svg/>"),
                                 std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg"/>)svg")}) {
    auto png = svg_to_png(bad, 100);
    ASSERT_FALSE(png) << bad;
    EXPECT_EQ(png.error().kind, DrawingError::Kind::Failed);
  }
}

// A PNG of the given size whose pixels are all zero, made by Python's zlib: a few KiB that
// decode to hundreds of MiB.
std::string zero_png(const std::filesystem::path& file, int side) {
  // The picture has one bit per pixel, so a row is one filter byte and side / 8 bytes rounded up:
  // 1026 bytes for a side of 8200. Rows of nothing but zeros compress extremely well. Each chunk's
  // checksum covers its type and its data, as PNG requires, so a decoder has no other reason to
  // turn the file down.
  auto r = test::run_process({test::on_path("python3"), "-c", R"py(
import struct, sys, zlib
side, path = int(sys.argv[1]), sys.argv[2]
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = zlib.compress((b"\0" * (1 + (side + 7) // 8)) * side, 9)
open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
                       + chunk(b"IDAT", rows) + chunk(b"IEND", b""))
)py", std::to_string(side), file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return test::read_text(file);
}

TEST(DesignImages, AssetsAreReadFromTheFolderAndOnlyWhenTheyAreImages) {
  using namespace std::string_literals;
  test::TempDir dir;
  const auto data = dir / "data", assets = dir / "assets";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(assets / "sub");
  const std::string png = blue_png();
  test::write_text(assets / "sub/blue.png", png);
  test::write_text(assets / "shape.svg",
                   R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)svg");
  test::write_text(assets / "notes.png", "not an image");
  test::write_text(dir / "outside.png", png);
  // The link is inside the assets folder but its target is a valid PNG outside it. It must be left
  // out for where it leads, not for what it holds.
  std::filesystem::create_symlink(dir / "outside.png", assets / "outside.png");
  test::write_text(assets / "large.png", png);
  // The file keeps its valid PNG start and grows by zeros to one byte past the limit, so its size
  // is the only thing wrong with it.
  std::filesystem::resize_file(assets / "large.png", kMaxAssetBytes + 1);  // sparse: no disk taken
  // 8200 x 8200 is 67,240,000 pixels and 8000 x 8000 is 64,000,000, one on each side of 64 Mi
  // (67,108,864). Both files are tiny on disk, so the difference has to be made by the size in
  // pixels.
  zero_png(assets / "bomb.png", 8200);  // 67 Mi pixels
  zero_png(assets / "big.png", 8000);   // 61 Mi pixels: still drawn

  // No folder set: no asset.
  const ImagePlace place{4000, 4000};  // 8000 pixels on a side at the default scale: nothing is made smaller
  EXPECT_FALSE(asset_images(data)("asset:sub/blue.png", place));
  test::write_text(data / "settings.json", json_text({{"assetsFolder", assets.string()}}));
  ImageSource images = asset_images(data);
  // The PNG comes back byte for byte: the place is large enough that nothing has to be made
  // smaller, so it is not encoded again.
  EXPECT_EQ(images("asset:sub/blue.png", place), blue_png_data_address());
  // An SVG is drawn by the engine into a PNG.
  EXPECT_TRUE(images("asset:shape.svg", place).value_or("").starts_with("data:image/png;base64,"));
  EXPECT_TRUE(images("asset:big.png", place).value_or("").starts_with("data:image/png;base64,"));
  // The path through the parent folder leads back to a file that does exist in the assets folder
  // and is refused all the same. notes.png shows that the content counts, not the ending of the
  // name.
  for (const char* src : {"asset:notes.png", "asset:outside.png", "asset:large.png", "asset:bomb.png", "asset:missing.png",
                          "asset:../assets/sub/blue.png", "asset:sub", "https://images.example/blue.png"})
    EXPECT_FALSE(images(src, place)) << src;

  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  // The type comes from the first bytes. RIFF is shared with other formats, so WEBP has to follow
  // it, and WAVE gives no type. The s suffix keeps the zero bytes in those strings, which would
  // otherwise end at the first of them. An SVG may have a byte order mark, blanks and a comment
  // before its root element.
  for (const auto& [bytes, type] : {Case{png, "image/png"}, Case{"\xFF\xD8\xFF\xE0", "image/jpeg"}, Case{"GIF89a..", "image/gif"},
                                     Case{"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"}, Case{"RIFF\x10\0\0\0WAVE    "s, std::nullopt},
                                     Case{"\xEF\xBB\xBF \n<!-- x --><svg>", "image/svg+xml"},
                                     Case{"<html><body></body></html>", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(image_type_of(bytes), type) << bytes;
}

using test::animated_webp;
using test::blurred_svg;
using test::kSvgOpen;
using test::kTiledSvg;
using test::nested_svgs;
using test::noisy_photo;
using test::svg_showing;

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Each row is an asset shown in a box of `place` design units in a picture of 2 pixels per
// unit: left out (the grey box) before any decoder holds what it asks for, or drawn with a
// data address of at most `most_bytes`. Peak memory and time are printed per row; the rows
// that take memory come last, since a process's peak only grows.
TEST(DesignImages, HostileImagesAreLeftOutAndLargeOnesDraw) {
  struct Row {
    std::string name, bytes;
    ImagePlace place;
    bool drawn;
    // Zero means that the size of the answer is not checked for this row.
    std::size_t most_bytes = 0;
  };
  const std::string photo = noisy_photo(2600);
  // Base64 turns three bytes into four, so 7,500,000 bytes become 10,000,000 characters. A smaller
  // photo would leave the long attribute untested.
  ASSERT_GT(photo.size(), 7'500'000u) << "the photo must be past libxml2's 10 MB attribute once in base64";
  const std::string sixteen_k = kSvgOpen + R"svg(width="16384" height="16384">)svg";
  // The position of a row becomes its file name, asset0 onwards, and two checks after the loop
  // depend on it: the tiled pattern is asset12.svg and the last row must be the photo placed at
  // its size. A row put in before them shifts the numbers.
  std::vector<Row> rows = {
      {"animated WebP 2048 x 2048, 2,000 frames: its first frame", animated_webp(2048, 2000), {100, 100}, true, 4096},
      {"animated WebP 16384 x 16384", animated_webp(16384, 2), {100, 100}, false},
      {"SVG showing the 2,000 frame WebP", svg_showing(100, "image/webp", animated_webp(2048, 2000)), {100, 100}, false},
      {"SVG of nested SVGs declaring 16384 px", nested_svgs(16384, 2), {100, 100}, false},
      {"SVG of nested SVGs declaring 23,000 px", nested_svgs(23000, 2), {100, 100}, false},
      {"SVG declaring 16384 px, nested in one of 100", svg_showing(100, "image/svg+xml", sixteen_k + "</svg>"), {100, 100}, false},
      {"blur of stdDeviation 1e6 on 16384 px", blurred_svg(16384, "1e6"), {8192, 8192}, false},
      {"pattern tile scaled by 1e6",
       kSvgOpen + R"svg(width="10" height="10"><pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse" patternTransform="scale(1000000)"><rect width="1" height="1"/></pattern><rect width="10" height="10" fill="url(#p)"/></svg>)svg",
       {100, 100}, false},
      {"entities", kSvgOpen.substr(0, 4) + R"svg(<!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa">]>)svg" + kSvgOpen + R"svg(width="10" height="10"><text>&a;</text></svg>)svg",
       {100, 100}, false},
      {"elements 100 deep", kSvgOpen + R"svg(width="10" height="10">)svg" + repeated("<g>", 100) + repeated("</g>", 100) + "</svg>",
       {100, 100}, false},
      {"30,000 elements", kSvgOpen + R"svg(width="10" height="10">)svg" + repeated("<rect/>", 30000) + "</svg>", {100, 100}, false},
      {"size in percent, no viewBox", kSvgOpen + R"svg(width="100%" height="100%"><rect width="10" height="10"/></svg>)svg",
       {100, 100}, false},
      {"tiled pattern", kTiledSvg, {1000, 1000}, true},
      {"filter of 300 results, drawn smaller", kSvgOpen + R"svg(width="1000" height="1000"><filter id="f">)svg" +
       repeated(R"svg(<feOffset dx="1"/>)svg", 300) + R"svg(</filter><rect width="1000" height="1000" fill="red" filter="url(#f)"/></svg>)svg",
       {4000, 4000}, true, 2'000'000},
      {"an editor's SVG: sizes in mm, its own notes, a style, a blur",
       R"svg(<?xml version="1.0" encoding="UTF-8"?><!-- by hand -->)svg" + kSvgOpen +
           R"svg(xmlns:ed="urn:editor" width="210mm" height="297mm" viewBox="0 0 210 297" ed:docname="poster-2024123456.svg">)svg"
           R"svg(<style>.a{fill:#ff8800}</style><filter id="b"><feGaussianBlur stdDeviation="3"/></filter>)svg"
           R"svg(<g id="layer123456" style="opacity:0.9"><rect class="a" width="210" height="297" filter="url(#b)"/></g></svg>)svg",
       {210, 297}, true},
      {"7.9 MB photo 2600 x 2600 placed small", photo, {100, 100}, true, photo.size() / 50},
      {"7.9 MB photo 2600 x 2600 placed at its size", photo, {1300, 1300}, true},
  };
  test::TempDir dir;
  const auto data = dir / "data", assets = dir / "assets";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(assets);
  test::write_text(data / "settings.json", json_text({{"assetsFolder", assets.string()}}));
  ImageSource images = asset_images(data);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The ending is chosen from the first bytes: RIFF for WebP, an opening angle bracket for SVG,
    // and JPEG for the rest, which here are the photos.
    const std::string name = "asset" + std::to_string(i) + (row.bytes.starts_with("RIFF") ? ".webp" : row.bytes.starts_with("<") ? ".svg" : ".jpg");
    test::write_text(assets / name, row.bytes);
    const auto start = std::chrono::steady_clock::now();
    auto address = images("asset:" + name, row.place);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    rusage usage{};
    // On Linux ru_maxrss is counted in KiB, so dividing by 1024 gives the MiB printed. It is the
    // peak of the whole process up to now, not of this row alone.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("[ row      ] %-58s %7zu bytes -> %-9s %6lld ms, peak %4ld MiB\n", row.name.c_str(), row.bytes.size(),
                address ? "drawn" : "left out", static_cast<long long>(took.count()), usage.ru_maxrss / 1024);
    EXPECT_EQ(address.has_value(), row.drawn) << row.name;
    if (!address) continue;
    // Whatever the asset was, the answer is PNG or JPEG, so a WebP or an SVG has been turned into
    // pixels by this point.
    EXPECT_TRUE(address->starts_with("data:image/png;base64,") || address->starts_with("data:image/jpeg;base64,")) << row.name;
    if (row.most_bytes) {
      EXPECT_LE(address->size(), row.most_bytes) << row.name;
    }
  }

  // The photo at its size is embedded whole, past libxml2's limit for an attribute, and the
  // design draws: the photo where it is, the rest of the design around it.
  auto address = images("asset:asset" + std::to_string(rows.size() - 1) + ".jpg", {1300, 1300});
  ASSERT_TRUE(address);
  EXPECT_GT(address->size(), 10'000'000u);
  const Json design = {{"width", 1400}, {"height", 1300}, {"background", "#ffffff"},
                       {"elements", {{{"type", "image"}, {"src", "asset:photo.jpg"}, {"width", 1300}, {"height", 1300}},
                                     {{"type", "rect"}, {"x", 1300}, {"width", 100}, {"height", 100}, {"fill", "#00ff00"}}}}};
  // The callback gives the same address whatever the source is called, so asset:photo.jpg need not
  // exist. At half a pixel per unit the photo fills the first 650 columns and the green rect the
  // last 50.
  Picture picture = render(design, 700, [&](std::string_view, ImagePlace) { return address; });
  ASSERT_EQ(picture.width(), 700);
  // The points run down the diagonal to just before the photo's edge at 650. A photo that was cut
  // off while being read would fail at the later ones. The colour is only checked to be mostly
  // red, since the photo is noisy.
  for (auto [x, y] : {std::pair{10, 10}, {320, 320}, {640, 640}}) {
    const std::uint32_t pixel = picture.at(x, y);
    EXPECT_TRUE(((pixel >> 16) & 0xff) > 180 && ((pixel >> 8) & 0xff) < 80 && (pixel & 0xff) < 80)
        << std::hex << pixel << " at " << std::dec << x << ", " << y;
  }
  EXPECT_TRUE(near(picture.at(690, 10), 0xff00ff00));
  // The tiled pattern, drawn by the engine, is blue.
  auto tiles = images("asset:asset12.svg", {50, 50});
  ASSERT_TRUE(tiles);
  const Json tiled = {{"width", 50}, {"height", 50},
                      {"elements", {{{"type", "image"}, {"src", "asset:t.svg"}, {"width", 50}, {"height", 50}}}}};
  // The tile picture was made for a box of 50 units and is drawn in one of the same size. The
  // middle pixel has to be blue, which a grey box or an empty picture would not give.
  EXPECT_TRUE(near(render(tiled, 50, [&](std::string_view, ImagePlace) { return tiles; }).at(25, 25), 0xff0000ff));
}

// The header carries the name twice: a plain ASCII form in quotes and a percent-encoded UTF-8 form
// that keeps the exact name.
TEST(DesignImages, DownloadNamesAreSafeAndKeepTheName) {
  EXPECT_EQ(attachment_header("Summer poster", "png"),
            "attachment; filename=\"Summer poster.png\"; filename*=UTF-8''Summer%20poster.png");
  // In the plain form the quotes, slashes, line breaks and semicolon each become an underscore,
  // and so does the two-byte é as a single letter. A raw quote or line break would otherwise end
  // the value or the header early.
  EXPECT_EQ(attachment_header("Caf\xC3\xA9 \"x\"/..\\\r\n;", "png"),
            "attachment; filename=\"Caf_ _x__..____.png\"; filename*=UTF-8''Caf%C3%A9%20%22x%22%2F..%5C%0D%0A%3B.png");
  // Nothing of this name survives in ASCII, so the plain form falls back to design.png while the
  // encoded form still holds the real name.
  EXPECT_EQ(attachment_header("\xE6\x98\xA5", "png"), "attachment; filename=\"design.png\"; filename*=UTF-8''%E6%98%A5.png");
}

}  // namespace
}  // namespace vorel::engine_program
