// Exports of a design through the real engine: a PDF that poppler's own tools read back (its
// page size and its text), PNGs at a scale and without their background, JPEGs of a quality,
// the same through the MCP tool export_design, and options that do not go together refused
// in words.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engine_under_test.h"
#include "image_makers.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What `command` writes on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  // The command goes through the shell, so pipes and quoting in it work. Only standard output is
  // read and the exit status is dropped: a command that fails shows up as missing text. The pclose
  // deleter ends the stream on each way out.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), got);
  return out;
}

// A decoded picture and its size. When decoding fails it keeps a null pixbuf and a size of 0 x 0,
// so a test must check pixbuf before it calls alpha.
struct Pixels {
  int width = 0, height = 0;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf{nullptr, g_object_unref};
  // The alpha of the pixel at x, y (255 for a picture without alpha).
  int alpha(int x, int y) const {
    // Without alpha a pixel has three bytes, and the offset of 3 below would land in the next
    // pixel.
    if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) return 255;
    // Rows may be padded at their end, so the step from row to row is the rowstride and not width
    // times channels.
    const guchar* row = gdk_pixbuf_get_pixels(pixbuf.get()) + y * gdk_pixbuf_get_rowstride(pixbuf.get());
    return row[x * gdk_pixbuf_get_n_channels(pixbuf.get()) + 3];
  }
};

// Feeds the whole file to a loader, which finds the image format from the bytes themselves, so PNG
// and JPEG both go through here.
Pixels decoded(const std::string& bytes) {
  Pixels out;
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Close comes first in the condition so that it runs even after a failed write: a loader has to
  // be closed before its last reference goes. Close also reports a file that ended too early.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return out;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return out;
  // The loader owns the pixbuf it hands out and is released on return, so the result takes a
  // reference of its own.
  out.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  return out;
}

using vorel::test::base64_decoded;

// Each test makes a design over HTTP, then exports it by the plain route with exported() or by MCP
// with tool(), and checks the bytes that come back.
class ExportTest : public vorel::test::EngineTest {
 protected:
  // A design of 400 x 300 on a light background: a red box in its top left quarter, a photo-
  // like ellipse of two colours and a line of text.
  std::string design(int width = 400, int height = 300) {
    auto made = client().Post("/api/designs",
                              Json({{"name", "Spring sale"}, {"width", width}, {"height", height}, {"background", "#eeeeff"}}).dump(),
                              "application/json");
    EXPECT_TRUE(made && made->status == 201) << (made ? made->body : "no answer");
    const std::string id = Json::parse(made->body)["id"];
    // The tests rely on these places. The red box covers 0 to 100 both ways, and the text box, the
    // lowest element, ends at x 380 and y 260, so the bottom right pixel shows only the
    // background.
    Json ops = {{{"op", "add"}, {"element", {{"type", "rect"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}, {"fill", "#cc0000"}}}},
                {{"op", "add"}, {"element", {{"type", "ellipse"}, {"x", 150}, {"y", 40}, {"width", 200}, {"height", 120},
                                             {"fill", "#3366aa"}, {"stroke", "#ffcc00"}, {"strokeWidth", 9}, {"opacity", 0.7}}}},
                {{"op", "add"}, {"element", {{"type", "text"}, {"x", 20}, {"y", 200}, {"width", 360}, {"height", 60},
                                             {"text", "Blossom Market Thursday"}, {"font", {{"size", 28}}}, {"fill", "#222222"}}}}};
    auto changed = client().Post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump(),
                                 "application/json");
    EXPECT_TRUE(changed && changed->status == 200) << (changed ? changed->body : "no answer");
    return id;
  }

  // The query is pasted in as it stands, so callers escape it themselves; this lets a test send
  // malformed or repeated options.
  httplib::Result exported(const std::string& id, const std::string& query) {
    return client().Get("/api/designs/" + id + "/export?" + query);
  }

  // Calls export_design and returns the JSON-RPC result. A refusal by the tool is also an HTTP
  // 200, told apart by isError in the result, so callers check that field.
  Json tool(const Json& arguments) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                    {"params", {{"name", "export_design"}, {"arguments", arguments}}}};
    // MCP over HTTP asks a client to accept both types; the body is then parsed as one plain JSON
    // document.
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    auto answer = client().Post("/mcp", headers, request.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? Json::parse(answer->body, nullptr, false)["result"] : Json();
  }
};

TEST_F(ExportTest, APdfIsOnePageOfTheDesignsSizeWhoseTextReadsBack) {
  ASSERT_FALSE(output_of("command -v pdftotext pdfinfo").empty()) << "poppler-utils is missing: run scripts/install-deps";
  const std::string id = design();
  auto pdf = exported(id, "format=pdf&download=1");
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  EXPECT_NE(pdf->get_header_value("Content-Disposition").find("Spring sale.pdf"), std::string::npos);
  ASSERT_TRUE(pdf->body.starts_with("%PDF-"));
  const fs::path file = dir_ / "export.pdf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // pdfinfo opens it.
  std::ofstream(file, std::ios::binary) << pdf->body;
  const std::string info = output_of("pdfinfo '" + file.string() + "'");
  // 400 x 300 pixels at 96 to the inch.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // A point is 1/72 inch: 400 * 72 / 96 = 300 and 300 * 72 / 96 = 225.
  EXPECT_NE(info.find("Page size:       300 x 225 pts"), std::string::npos) << info;
  EXPECT_NE(output_of("pdftotext '" + file.string() + "' -").find("Blossom Market Thursday"), std::string::npos);
  // Vector: the box is a path, not a picture of the page.
  EXPECT_EQ(output_of("pdfimages -list '" + file.string() + "' | tail -n +3 | wc -l"), "0\n");

  Json result = tool({{"design_id", id}, {"format", "pdf"}});
  ASSERT_EQ(result["isError"], false) << result.dump().substr(0, 300);
  const Json& resource = result["content"][0]["resource"];
  EXPECT_EQ(result["content"][0]["type"], "resource");
  EXPECT_EQ(resource["mimeType"], "application/pdf");
  EXPECT_TRUE(base64_decoded(resource["blob"].get<std::string>()).starts_with("%PDF-"));
  // The size is in points, as in the file. Ordered JSON objects compare their keys in order too,
  // so width has to come before height.
  EXPECT_EQ(result["structuredContent"]["page"], Json({{"width", 300}, {"height", 225}}));
}

TEST_F(ExportTest, PngsScaleAndLeaveOutTheBackgroundAndJpegQualityChangesTheFile) {
  const std::string id = design();
  struct Case {
    std::string query;
    int width, height;
    int corner_alpha;  // of the bottom right pixel, which no element covers
  };
  // The last case names no format and still has to come back as a PNG.
  for (const Case& c : {Case{"format=png", 400, 300, 255}, Case{"format=png&scale=2", 800, 600, 255},
                        Case{"format=png&scale=3&transparent=1", 1200, 900, 0}, Case{"transparent=1", 400, 300, 0}}) {
    auto png = exported(id, c.query);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->status, 200) << c.query << ": " << png->body;
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    Pixels pixels = decoded(png->body);
    ASSERT_TRUE(pixels.pixbuf) << c.query;
    EXPECT_EQ(pixels.width, c.width) << c.query;
    EXPECT_EQ(pixels.height, c.height) << c.query;
    EXPECT_EQ(pixels.alpha(c.width - 1, c.height - 1), c.corner_alpha) << c.query;
    // An eighth of each side stays inside the red box at each scale: at scale 3 this is pixel 150,
    // 112 in a box that reaches 300. It matters most for the transparent cases, where an empty
    // picture would give 0.
    EXPECT_EQ(pixels.alpha(c.width / 8, c.height / 8), 255) << c.query << ": the red box is drawn";
  }
  auto low = exported(id, "format=jpeg&quality=5"), high = exported(id, "format=jpeg&quality=100");
  ASSERT_TRUE(low && high);
  ASSERT_EQ(low->status, 200) << low->body;
  EXPECT_EQ(low->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_GT(high->body.size(), low->body.size() * 2);
  EXPECT_EQ(decoded(low->body).width, 400);

  // The tool takes scale as a number and transparent as a boolean, where the query has text.
  Json two_x = tool({{"design_id", id}, {"format", "png"}, {"scale", 2}, {"transparent", true}});
  ASSERT_EQ(two_x["isError"], false) << two_x.dump().substr(0, 300);
  EXPECT_EQ(two_x["structuredContent"]["width"], 800);
  Pixels shown = decoded(base64_decoded(two_x["content"][0]["data"].get<std::string>()));
  EXPECT_EQ(shown.alpha(799, 599), 0);
}

TEST_F(ExportTest, OptionsThatDoNotGoTogetherOrAreOutOfRangeAreRefusedInWords) {
  const std::string id = design();
  // At scale 3 this design would be 6000 x 300 pixels. The scale itself is in range, so the
  // refusal is about the resulting size and has its own status, 413.
  const std::string wide = design(2000, 100);
  struct Case {
    std::string design, query;
    int status;
    std::string words;
  };
  // Each query breaks one rule, and the words looked for are a part of the answer. The empty words
  // of the last case are found in any body, so only its status counts.
  for (const Case& c : {Case{id, "format=gif", 400, "format must be png, jpeg, svg or pdf"},
                        Case{id, "scale=4", 400, "scale must be a whole number from 1 to 3"},
                        Case{id, "scale=2&width=100", 400, "not both"},
                        Case{id, "format=jpeg&quality=0", 400, "quality must be a whole number from 1 to 100"},
                        Case{id, "format=png&quality=50", 400, "quality is for jpeg only"},
                        Case{id, "format=jpeg&transparent=1", 400, "transparent is for png only"},
                        Case{id, "transparent=yes", 400, "transparent must be 1"},
                        Case{id, "format=pdf&scale=2", 400, "scale is for png and jpeg, not pdf"},
                        Case{id, "format=svg&width=100", 400, "width is for png and jpeg, not svg"},
                        Case{id, "colour=%FF%00", 400, "unknown option"},
                        Case{id, "scale=1&scale=2", 400, "more than once"},
                        Case{wide, "scale=3", 413, "choose a smaller scale"},
                        Case{"nope", "format=pdf", 404, ""}}) {
    auto answer = exported(c.design, c.query);
    ASSERT_TRUE(answer) << c.query;
    EXPECT_EQ(answer->status, c.status) << c.query << ": " << answer->body;
    EXPECT_NE(answer->body.find(c.words), std::string::npos) << c.query << ": " << answer->body;
  }
  // The same rules through the tool, where JSON types count as well: the string "2" is not taken
  // for the number 2.
  for (const auto& [arguments, words] :
       std::vector<std::pair<Json, std::string>>{{{{"design_id", id}, {"format", "pdf"}, {"quality", 80}}, "quality is for jpeg only"},
                                                 {{{"design_id", id}, {"format", "png"}, {"scale", "2"}}, "scale must be a whole number"},
                                                 {{{"design_id", id}, {"format", "png"}, {"dpi", 300}}, "unknown argument"}}) {
    Json result = tool(arguments);
    EXPECT_EQ(result["isError"], true) << arguments.dump();
    EXPECT_NE(result.dump().find(words), std::string::npos) << result.dump();
  }
}

// Apps cut long answers: an SVG past the answer's budget is refused with its size, and comes
// whole when max_bytes takes it.
TEST_F(ExportTest, AnSvgLargerThanAnAnswerComesOnlyWhenAskedFor) {
  const std::string id = design();
  Json ops = Json::array();
  // 200 texts of 200 letters make 40,000 characters, past the budget of 32,768 before any markup
  // is counted. The letter changes from one text to the next and starts again at 'a' after 26.
  for (int i = 0; i < 200; ++i)
    ops.push_back({{"op", "add"}, {"element", {{"type", "text"}, {"x", 0}, {"y", i}, {"width", 400}, {"height", 20},
                                               {"text", std::string(200, static_cast<char>('a' + i % 26))}}}});
  ASSERT_EQ(client().Post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump(),
                          "application/json")->status, 200);
  Json refused = tool({{"design_id", id}, {"format", "svg"}});
  EXPECT_EQ(refused["isError"], true);
  const std::string why = refused["content"][0]["text"];
  EXPECT_NE(why.find("more than the 32768 this answer may hold"), std::string::npos) << why;
  // 1 << 20 is 1,048,576 bytes, ample room for this SVG.
  Json whole = tool({{"design_id", id}, {"format", "svg"}, {"max_bytes", 1 << 20}});
  ASSERT_EQ(whole["isError"], false) << whole.dump().substr(0, 300);
  const std::string svg = whole["content"][0]["text"];
  EXPECT_GT(svg.size(), 32768u);
  // The closing tag at the very end shows that the answer was not cut short.
  EXPECT_TRUE(svg.ends_with("</svg>\n") || svg.ends_with("</svg>")) << svg.substr(svg.size() - 20);
  EXPECT_NE(tool({{"design_id", id}, {"format", "png"}, {"max_bytes", 1 << 20}}).dump().find("max_bytes is for svg only"),
            std::string::npos);
}

}  // namespace
