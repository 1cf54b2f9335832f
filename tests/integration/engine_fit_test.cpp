// How the real engine draws an image's fit and crop and the groups of a design, read back as
// pixels of its PNGs (and the text of its SVG and PDF): a picture of two colours fitted whole
// or covering its box, a crop showing one half of it, turned with its element, a crop of a
// large picture made with its own pixels, and members of hidden groups left out and of
// transparent groups faded, at any depth.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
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

constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kWhite = 0xffffff, kGreen = 0x00ff00, kYellow = 0xffff00;

using Box = vorel::test::PaintedBox;
std::string png_of(int width, int height, std::uint32_t fill, std::initializer_list<Box> boxes = {}) {
  return vorel::test::painted_png(width, height, fill, boxes);
}

// Whether each channel of `pixel` is within `slack` of `colour`'s.
bool near(std::optional<std::uint32_t> pixel, std::uint32_t colour, int slack = 12) {
  if (!pixel) return false;
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((*pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) > slack) return false;
  }
  return true;
}

std::string hex(std::optional<std::uint32_t> pixel) {
  if (!pixel) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%06x", *pixel);
  return text;
}

class FitTest : public vorel::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(assets_);
    // 200 x 100: red on the left half, blue on the right.
    vorel::test::write_text(assets_ / "halves.png", png_of(200, 100, kRed, {{100, 0, 100, 100, kBlue}}));
    auto set = client().Put("/api/settings", Json({{"assetsFolder", assets_.string()}}).dump(), "application/json");
    ASSERT_TRUE(set && set->status == 200) << (set ? set->body : "no answer");
  }

  // A white design of `width` x `height` holding `elements`, added in one change.
  std::string design(int width, int height, const Json& elements) {
    auto made = client().Post("/api/designs", Json({{"name", "Fit"}, {"width", width}, {"height", height}}).dump(),
                              "application/json");
    EXPECT_TRUE(made && made->status == 201) << (made ? made->body : "no answer");
    const std::string id = Json::parse(made->body)["id"];
    Json ops = Json::array();
    for (const Json& element : elements) ops.push_back({{"op", "add"}, {"element", element}});
    auto changed = client().Post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump(),
                                 "application/json");
    EXPECT_TRUE(changed && changed->status == 200) << (changed ? changed->body : "no answer");
    return id;
  }

  // The design's PNG, as wide as the design.
  std::string png(const std::string& id) {
    auto answer = client().Get("/api/designs/" + id + "/render.png");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? answer->body : "";
  }

  static Json image(Json keys) {
    Json element = {{"type", "image"}, {"src", "asset:halves.png"}};
    element.update(keys);
    return element;
  }

  fs::path assets_ = dir_ / "assets";
};

struct Probe {
  int x, y;
  std::uint32_t colour;
};

void expect_pixels(const std::string& picture, const std::vector<Probe>& probes, const std::string& name) {
  for (const Probe& probe : probes) {
    const auto pixel = vorel::test::png_pixel(picture, probe.x, probe.y);
    EXPECT_TRUE(near(pixel, probe.colour)) << name << ": at " << probe.x << ", " << probe.y << " " << hex(pixel)
                                           << " where " << hex(probe.colour) << " was expected";
  }
}

TEST_F(FitTest, ContainShowsThePictureWholeAndCoverFillsTheBoxCutToIt) {
  struct Case {
    std::string name;
    Json element;
    std::vector<Probe> probes;
  };
  // A square box of 100 at 50, 50 in a design of 200: the 2:1 picture whole is a band 50 high
  // across the box; covering, it is 200 wide and its middle fills the box, nothing outside.
  const std::vector<Case> cases = {
      {"contain (the default)",
       image({{"x", 50}, {"y", 50}, {"width", 100}, {"height", 100}}),
       {{60, 60, kWhite}, {60, 100, kRed}, {140, 100, kBlue}, {140, 140, kWhite}}},
      {"cover",
       image({{"x", 50}, {"y", 50}, {"width", 100}, {"height", 100}, {"fit", "cover"}}),
       {{55, 55, kRed}, {95, 145, kRed}, {105, 55, kBlue}, {145, 145, kBlue}, {40, 100, kWhite}, {160, 100, kWhite},
        {100, 40, kWhite}, {100, 160, kWhite}}},
      {"cover of a tall box: the picture's middle",
       image({{"x", 90}, {"y", 0}, {"width", 20}, {"height", 200}, {"fit", "cover"}}),
       {{92, 100, kRed}, {108, 100, kBlue}, {85, 100, kWhite}, {115, 100, kWhite}}},
  };
  for (const auto& c : cases) expect_pixels(png(design(200, 200, Json::array({c.element}))), c.probes, c.name);
}

TEST_F(FitTest, ACropShowsOnlyItsPartOfThePicture) {
  struct Case {
    std::string name;
    Json element;
    std::vector<Probe> probes;
  };
  const Json right_half = {{"x", 0.5}, {"y", 0}, {"width", 0.5}, {"height", 1}};
  const Json left_half = {{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 1}};
  const std::vector<Case> cases = {
      {"the right half fills a square box",
       image({{"x", 50}, {"y", 50}, {"width", 100}, {"height", 100}, {"crop", right_half}}),
       {{52, 52, kBlue}, {100, 100, kBlue}, {148, 148, kBlue}, {40, 100, kWhite}}},
      // Fitted whole into a wide box the crop leaves room on either side, where the rest of
      // the picture must not show.
      {"the left half, contained in a wide box",
       image({{"x", 0}, {"y", 50}, {"width", 200}, {"height", 100}, {"crop", left_half}}),
       {{52, 100, kRed}, {148, 100, kRed}, {45, 100, kWhite}, {155, 100, kWhite}, {190, 100, kWhite}}},
      {"the right half, covering a wide box",
       image({{"x", 0}, {"y", 50}, {"width", 200}, {"height", 100}, {"crop", right_half}, {"fit", "cover"}}),
       {{2, 52, kBlue}, {198, 148, kBlue}, {100, 100, kBlue}, {100, 45, kWhite}, {100, 155, kWhite}}},
      // The middle half of the picture, red over blue once turned a quarter clockwise.
      {"a crop turned with its element",
       image({{"x", 50}, {"y", 50}, {"width", 100}, {"height", 100}, {"rotation", 90},
              {"crop", {{"x", 0.25}, {"y", 0}, {"width", 0.5}, {"height", 1}}}}),
       {{140, 70, kRed}, {60, 70, kRed}, {60, 130, kBlue}, {140, 130, kBlue}, {40, 100, kWhite}, {160, 100, kWhite}}},
  };
  for (const auto& c : cases) expect_pixels(png(design(200, 200, Json::array({c.element}))), c.probes, c.name);
}

// A crop of a tenth of a picture of 3000 pixels, shown 300 wide, is made from the picture's
// own pixels: made for its box alone, the crop would be 30 pixels stretched ten times and its
// edges smeared across ten.
TEST_F(FitTest, ACropOfALargePictureKeepsItsPixels) {
  vorel::test::write_text(assets_ / "large.png", png_of(3000, 3000, kWhite,
                                                        {{0, 0, 150, 150, kRed}, {150, 0, 150, 150, kGreen},
                                                         {0, 150, 150, 150, kBlue}, {150, 150, 150, 150, kYellow}}));
  const Json tenth = {{"x", 0}, {"y", 0}, {"width", 0.1}, {"height", 0.1}};
  const std::string id =
      design(400, 400, Json::array({image({{"src", "asset:large.png"}, {"width", 300}, {"height", 300}, {"crop", tenth}})}));
  expect_pixels(png(id), {{147, 75, kRed}, {153, 75, kGreen}, {75, 147, kRed}, {75, 153, kBlue}, {153, 153, kYellow}},
                "crop of a tenth");
  // The SVG for browsers is made at twice the size: its picture is the large one as it is
  // (3000 pixels is within half again of 600 / 0.1), not one of the box's size.
  auto svg = client().Get("/api/designs/" + id + "/render.svg");
  ASSERT_TRUE(svg && svg->status == 200);
  EXPECT_NE(svg->body.find(R"(viewBox="0 0 300 300")"), std::string::npos) << svg->body.substr(0, 600);
  EXPECT_NE(svg->body.find(R"(width="3000" height="3000")"), std::string::npos);
}

// Three hidden things at once: a group marked hidden, a group inside a hidden one, and a
// member at the bottom of a chain of 100 groups whose top is hidden.
TEST_F(FitTest, MembersOfHiddenGroupsAreLeftOutOfPngSvgAndPdf) {
  Json elements = {
      {{"id", "shown"}, {"type", "text"}, {"x", 10}, {"y", 10}, {"width", 380}, {"height", 40}, {"text", "Shown words"},
       {"font", {{"size", 24}}}},
      {{"id", "outer"}, {"type", "group"}, {"x", 0}, {"y", 60}, {"width", 400}, {"height", 240}, {"hidden", true}},
      {{"id", "inner"}, {"type", "group"}, {"parent", "outer"}, {"x", 0}, {"y", 60}, {"width", 400}, {"height", 240}},
      {{"id", "words"}, {"type", "text"}, {"parent", "outer"}, {"x", 10}, {"y", 60}, {"width", 380}, {"height", 40},
       {"text", "Hidden words"}, {"font", {{"size", 24}}}},
      {{"id", "box"}, {"type", "rect"}, {"parent", "inner"}, {"x", 0}, {"y", 120}, {"width", 100}, {"height", 100},
       {"fill", "#cc0000"}},
  };
  for (int i = 0; i < 100; ++i) {
    Json group = {{"id", "deep" + std::to_string(i)}, {"type", "group"}, {"x", 200}, {"y", 120}, {"width", 100},
                  {"height", 100}};
    if (i == 0) group["hidden"] = true;
    else group["parent"] = "deep" + std::to_string(i - 1);
    elements.push_back(group);
  }
  elements.push_back({{"id", "deepest"}, {"type", "ellipse"}, {"parent", "deep99"}, {"x", 200}, {"y", 120},
                      {"width", 100}, {"height", 100}, {"fill", "#0000ff"}});
  // A visible group beside them shows its member.
  elements.push_back({{"id", "open"}, {"type", "group"}, {"x", 320}, {"y", 220}, {"width", 60}, {"height", 60}});
  elements.push_back({{"id", "kept"}, {"type", "rect"}, {"parent", "open"}, {"x", 320}, {"y", 220}, {"width", 60},
                      {"height", 60}, {"fill", "#00ff00"}});
  const std::string id = design(400, 300, elements);

  expect_pixels(png(id), {{50, 170, kWhite}, {250, 170, kWhite}, {350, 250, kGreen}}, "hidden groups");
  auto svg = client().Get("/api/designs/" + id + "/render.svg");
  ASSERT_TRUE(svg && svg->status == 200);
  EXPECT_NE(svg->body.find("Shown words"), std::string::npos);
  for (const char* left_out : {"Hidden words", "#cc0000", "#0000ff"}) EXPECT_EQ(svg->body.find(left_out), std::string::npos) << left_out;

  const std::string pdftotext = vorel::test::on_path("pdftotext");
  ASSERT_TRUE(pdftotext.starts_with("/")) << "poppler-utils is missing: run scripts/install-deps";
  auto pdf = client().Get("/api/designs/" + id + "/export?format=pdf");
  ASSERT_TRUE(pdf && pdf->status == 200);
  const fs::path file = dir_ / "groups.pdf";
  std::ofstream(file, std::ios::binary) << pdf->body;
  const std::string text = vorel::test::run_process({pdftotext, file.string(), "-"}).out;
  EXPECT_NE(text.find("Shown words"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hidden words"), std::string::npos) << text;
}

TEST_F(FitTest, OpacityMultipliesThroughTheGroupsAroundAnElement) {
  // Black at 1/4 over white is 0xbf; at 1/8, 0xdf.
  const Json elements = {
      {{"id", "outer"}, {"type", "group"}, {"opacity", 0.5}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 100}},
      {{"id", "inner"}, {"type", "group"}, {"parent", "outer"}, {"opacity", 0.5}, {"x", 0}, {"y", 0}, {"width", 200},
       {"height", 100}},
      {{"type", "rect"}, {"parent", "inner"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}, {"fill", "#000000"}},
      {{"type", "rect"}, {"parent", "inner"}, {"opacity", 0.5}, {"x", 100}, {"y", 0}, {"width", 100}, {"height", 100},
       {"fill", "#000000"}},
      {{"type", "rect"}, {"parent", "outer"}, {"x", 200}, {"y", 0}, {"width", 100}, {"height", 100}, {"fill", "#000000"}},
      {{"type", "rect"}, {"x", 300}, {"y", 0}, {"width", 100}, {"height", 100}, {"fill", "#000000"}},
  };
  const std::string picture = png(design(400, 100, elements));
  struct Case {
    int x;
    std::uint32_t grey;
  };
  for (const auto& [x, grey] : {Case{50, 0xbfbfbf}, Case{150, 0xdfdfdf}, Case{250, 0x808080}, Case{350, 0}}) {
    const auto pixel = vorel::test::png_pixel(picture, x, 50);
    EXPECT_TRUE(near(pixel, grey, 3)) << "at " << x << ": " << hex(pixel) << " where " << hex(grey) << " was expected";
  }
}

}  // namespace
