// Through the real engine over HTTP: what an editor view reports as its selection reaches an
// AI app's get_selection and goes with the view's event stream or its design, hostile reports
// are refused in words without the engine's memory growing, and render_design draws some
// elements alone, a region, JPEG, and previews that stay under 1 MB.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_under_test.h"
#include "image_makers.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using namespace std::string_literals;

using vorel::test::eventually;
// EventStream writes its request by hand on a raw socket, so it needs the token itself for the
// Authorization header.
const std::string& kToken = vorel::test::kEngineToken;

// Channels run from 0 to 255 but are held as int, so near() can subtract them and get a negative
// difference instead of a wrapped one.
struct Pixel {
  int r, g, b, a;
};

// A picture's file decoded by gdk-pixbuf, a decoder of its own.
class Picture {
 public:
  // Closing the loader tells it that no more bytes will come, which completes the decoding. The
  // pixbuf belongs to the loader, so a reference of our own is taken before the loader is
  // released; without it pixbuf_ would dangle. Bytes that yield no picture leave pixbuf_ null, and
  // decoded() is how a test learns that.
  explicit Picture(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf_ = GDK_PIXBUF(g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  ~Picture() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  bool decoded() const { return pixbuf_ != nullptr; }
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  // Rows are found by the rowstride, not by width times channels, because gdk-pixbuf may pad each
  // row. A picture without alpha has three bytes a pixel, so p[3] would belong to the next pixel;
  // it is reported as opaque, 255, instead. Neither the coordinates nor pixbuf_ are checked here,
  // so the picture must be decoded and the point inside it.
  Pixel at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                      x * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf_) ? p[3] : 255};
  }

 private:
  GdkPixbuf* pixbuf_ = nullptr;
};

// Each channel may differ by up to `by`, which leaves room for JPEG loss and rounding. With the
// default 24, {240, 10, 5, 255} passes for pure red, while {230, 0, 0, 255} fails because its red
// is 25 off.
bool near(Pixel p, Pixel want, int by = 24) {
  return std::abs(p.r - want.r) <= by && std::abs(p.g - want.g) <= by && std::abs(p.b - want.b) <= by &&
         std::abs(p.a - want.a) <= by;
}

using vorel::test::base64_decoded;

// A live event stream held open on a socket of its own, ended by closing it, as a page's
// view ends when the page goes.
class EventStream {
 public:
  // Returns once the stream's snapshot event has arrived, so a test may then report a selection
  // for this client. It also stops when the headers are followed directly by a JSON body, which is
  // an ordinary answer instead of a stream, or when reading fails; the caller can tell these apart
  // by looking in head().
  EventStream(std::uint16_t port, const std::string& path) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the engine has already closed into a failed expectation;
    // otherwise SIGPIPE would end the whole test process.
    EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Five seconds at most for each recv, so an engine that stays silent fails the test instead of
    // hanging it.
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    // The search covers all the text gathered so far and not just the newest buffer, since a
    // marker may be split between two reads.
    while (head_.find("event: snapshot") == std::string::npos && head_.find("\r\n\r\n{") == std::string::npos) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ~EventStream() { close(); }
  // May be called more than once: fd_ becomes -1, so the destructor after an explicit close()
  // can't close a descriptor number that has since been given to something else.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& head() const { return head_; }

 private:
  int fd_ = -1;
  std::string head_;
};

// Adds two ways in to the engine that EngineTest provides: post() for the HTTP API that editor
// views use, and tool() for the MCP endpoint that AI apps use. design_with() is built on the first
// and selections() on the second.
class McpRenderTest : public vorel::test::EngineTest {
 protected:

  // Uses EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function. With
  // no answer the result is a null Json, and a body that isn't JSON gives a discarded value
  // instead of an exception.
  Json post(const std::string& path, const std::string& body, int expected_status = 200) {
    auto answer = client().Post(path, body, "application/json");
    EXPECT_TRUE(answer) << path;
    if (!answer) return {};
    EXPECT_EQ(answer->status, expected_status) << path << ": " << answer->body.substr(0, 300);
    return Json::parse(answer->body, nullptr, false);
  }

  // A tools/call result.
  Json tool(const std::string& name, const Json& arguments) {
    // The fixed id is enough because each call is a POST of its own. A tool's own refusal still
    // comes with HTTP status 200, as a result whose isError is true, so the status check below
    // holds for the tests of bad arguments too.
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", arguments}}}};
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    auto answer = client().Post("/mcp", headers, request.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    if (!answer) return {};
    return Json::parse(answer->body, nullptr, false)["result"];
  }

  // Takes the first image block. When there is none, the test is marked as failed and the empty
  // string returned leaves a Picture that isn't decoded.
  std::string image_of(const Json& result) {
    for (const Json& block : result["content"])
      if (block["type"] == "image") return base64_decoded(block["data"].get<std::string>());
    ADD_FAILURE() << result.dump().substr(0, 300);
    return {};
  }

  // A design with these elements, and its id.
  std::string design_with(int width, int height, const Json& elements, const std::string& background = "#ffffff") {
    Json made = post("/api/designs", Json({{"name", "Test"}, {"width", width}, {"height", height}}).dump(), 201);
    const std::string id = made["id"];
    // The additional braces make this a list holding one operation. The background therefore takes
    // one place in the first batch: 3000 elements go out as 999, 1000, 1000 and a last one.
    Json ops = {{{"op", "design"}, {"set", {{"background", background}}}}};
    for (const Json& element : elements) {
      ops.push_back({{"op", "add"}, {"element", element}});
      if (ops.size() < 1000) continue;  // a batch's most
      post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump());
      ops = Json::array();
    }
    // Sends what the loop left over. With no elements at all this still sends the background.
    // Every batch expects status 200, so an element the engine refuses fails the test here and not
    // later in some puzzling way.
    if (!ops.empty()) post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump());
    return id;
  }

  // No design_id is given, so the selections of all designs' views are asked for.
  Json selections() { return tool("get_selection", Json::object())["structuredContent"]["selections"]; }

  // Reads the engine's resident memory from Linux's /proc. std::stol skips the blanks after the
  // label and stops before the unit. The result is -1 if the line isn't found.
  long rss_kib() {
    std::ifstream status("/proc/" + std::to_string(engine_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }
};

// Covers x from 100 to 200 and y from 50 to 100; the pixel positions in the tests below are worked
// out from this.
const Json kRect = {{"id", "box"}, {"type", "rect"}, {"x", 100}, {"y", 50}, {"width", 100}, {"height", 50},
                    {"fill", "#ff0000"}};
// 50 x 50 turned by 45 degrees about (325, 225): it covers 70.7 units each way.
const Json kTurned = {{"id", "dot"}, {"type", "rect"}, {"x", 300}, {"y", 200}, {"width", 50}, {"height", 50},
                      {"fill", "#0000ff"}, {"rotation", 45}};

// Follows one selection through its life: refused without a stream, kept while the stream is open,
// gone when the stream closes, and gone when the design is deleted under a stream that is still
// open.
TEST_F(McpRenderTest, AViewsSelectionReachesGetSelectionAndGoesWithItsStreamOrDesign) {
  const std::string id = design_with(400, 300, Json::array({kRect, kTurned,
      {{"id", "words"}, {"type", "text"}, {"x", 0}, {"y", 0}, {"width", 100}, {"text", std::string(300, 'w')}}}));
  const std::string route = "/api/designs/" + id + "/selection";
  // No open view of this client: refused, and nothing is kept.
  Json refused = post(route, R"({"client":"view-a","elementIds":["box"]})", 409);
  EXPECT_NE(refused["error"].get<std::string>().find("live view"), std::string::npos) << refused;

  // Held by pointer so that the stream can be closed and then replaced by another view's within
  // the same test.
  auto stream = std::make_unique<EventStream>(port_, "/api/designs/" + id + "/events?client=view-a");
  ASSERT_NE(stream->head().find("snapshot"), std::string::npos) << stream->head();
  // Four ids are sent and three count: the second "words" is dropped, but "gone" is still
  // included. Whether an id exists in the design only shows when the selection is read, where two
  // elements remain.
  EXPECT_EQ(post(route, R"({"client":"view-a","elementIds":["words","box","words","gone"]})")["selected"], 3);
  Json found = selections();
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["design_id"], id);
  EXPECT_EQ(found[0]["design_name"], "Test");
  EXPECT_EQ(found[0]["view"], "view-a");
  EXPECT_TRUE(found[0]["reported_at"].get<std::string>().ends_with("Z"));
  // In the view's order, an id given twice once, one the design no longer has left out; a
  // text is an excerpt, not the whole.
  ASSERT_EQ(found[0]["elements"].size(), 2u) << found;
  EXPECT_EQ(found[0]["elements"][0]["id"], "words");
  // size() counts bytes, and the ellipsis takes three in UTF-8, so the 300 letters come back as 83
  // bytes.
  EXPECT_EQ(found[0]["elements"][0]["text"].get<std::string>().size(), 80u + std::string("…").size());
  // Compares the whole object, so a key added to the answer fails here. In an ordered_json the
  // order of the keys counts as well. Rotation and version are filled in by the engine; kRect
  // gives neither.
  EXPECT_EQ(found[0]["elements"][1],
            Json({{"id", "box"}, {"type", "rect"}, {"x", 100}, {"y", 50}, {"width", 100}, {"height", 50},
                  {"rotation", 0}, {"fill", "#ff0000"}, {"version", 1}}));
  // A filter that matches no selection gives an empty list.
  EXPECT_EQ(tool("get_selection", {{"design_id", "other"}})["structuredContent"]["selections"], Json::array());

  // The engine notices the closed socket in its own time, so the next check polls instead of
  // looking once.
  stream->close();
  EXPECT_TRUE(eventually([&] { return selections().empty(); })) << "the selection went with its stream";

  // A deleted design takes its views' selections with it.
  stream = std::make_unique<EventStream>(port_, "/api/designs/" + id + "/events?client=view-b");
  post(route, R"({"client":"view-b","elementIds":["dot"]})");
  // Makes sure there is something to lose; otherwise the empty list after the deletion would prove
  // nothing.
  ASSERT_EQ(selections().size(), 1u);
  ASSERT_EQ(client().Delete("/api/designs/" + id)->status, 200);
  // Checked once, without polling: the selection must be gone by the time the deletion is
  // answered. The view's stream hasn't been closed by the test, so this isn't the case above
  // again.
  EXPECT_EQ(selections(), Json::array());
  // The missing design is reported with 404, not with the 409 that a client without an open view
  // gets.
  EXPECT_EQ(post(route, R"({"client":"view-b","elementIds":["dot"]})", 404).contains("error"), true);
}

TEST_F(McpRenderTest, HostileSelectionsAreRefusedInWordsAndLeaveMemoryFlat) {
  const std::string id = design_with(100, 100, Json::array({kRect}));
  // Keeps view-a live throughout, so that its reports are refused for what they contain and not
  // for want of a view.
  EventStream stream(port_, "/api/designs/" + id + "/events?client=view-a");
  // A million entries of about four bytes make a body of some 4 MB, well over the limit of 1 MiB.
  std::string million = R"({"client":"view-a","elementIds":[)";
  for (int i = 0; i < 1000000; ++i) million += i ? ",\"a\"" : "\"a\"";
  million += "]}";
  // The loop runs to 10000 inclusive, which gives 10001 ids, one too many. The body is only about
  // 79 KB, so it is the count that gets refused and not the size.
  std::string many = R"({"client":"view-a","elementIds":[)";
  for (int i = 0; i <= 10000; ++i) many += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  many += "]}";
  // 200,000 bytes, below the size limit, so the nesting reaches the parser. One that recursed for
  // each bracket could run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string route, body;
    int status;
    std::string says;
  };
  const std::string route = "/api/designs/" + id + "/selection";
  const std::vector<Case> cases = {
      {route, million, 413, "at most 1 MiB"},
      {route, many, 400, "at most 10000"},
      {route, R"({"client":"view-a","elementIds":["a\u0000b"]})", 400, "element ids"},
      {route, "{\"client\":\"view-a\",\"elementIds\":[\"a\0\"]}"s, 400, "not JSON"},
      {route, "{\"client\":\"view-a\",\"elementIds\":[\"\xff\xfe\"]}", 400, "ill-formed UTF-8"},
      {route, "{\"client\":\"vi\xc3\x28\",\"elementIds\":[]}", 400, "ill-formed UTF-8"},
      {route, R"({"client":"view-a","elementIds":["box"],"extra":1})", 400, "unknown key"},
      {route, R"({"client":"view-a","elementIds":{"box":true}})", 400, "elementIds"},
      {route, deep, 400, "not JSON"},
      {"/api/designs/nosuchdesign/selection", R"({"client":"view-a","elementIds":["box"]})", 404, ""},
      {"/api/designs/..%2f/selection", R"({"client":"view-a","elementIds":["box"]})", 404, ""},
  };
  // An ASSERT inside this lambda leaves only the lambda, so after a failure the test itself goes
  // on.
  auto send_all = [&] {
    for (const auto& c : cases) {
      Json answer = post(c.route, c.body, c.status);
      ASSERT_TRUE(answer.is_object() && answer["error"].is_string()) << c.route << " " << c.status;
      EXPECT_NE(answer["error"].get<std::string>().find(c.says), std::string::npos) << answer["error"];
    }
  };
  // One round goes before the first measurement, so that memory the engine takes once, on first
  // use, isn't counted as growth.
  send_all();
  [[maybe_unused]] const long before = rss_kib();
  // Ten rounds carry about 40 MB in the largest body alone, so an engine that held on to those
  // bodies would go far past the 16 MiB allowed below.
  for (int round = 0; round < 10; ++round) send_all();
  // The only use of both readings is compiled out under the address sanitizer, hence maybe_unused.
  [[maybe_unused]] const long after = rss_kib();
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's build keeps what is freed in its quarantine (256 MiB) on purpose.
  EXPECT_LT(after - before, 16 * 1024) << "RSS " << before << " KiB, then " << after << " KiB";
#endif
  EXPECT_EQ(selections(), Json::array()) << "nothing hostile was kept";
  EXPECT_EQ(client().Get("/health")->status, 200);
}

TEST_F(McpRenderTest, ElementsAreDrawnAloneCroppedToTheirTurnedBounds) {
  const std::string id = design_with(400, 300, Json::array({kRect, kTurned}), "#00ff00");
  // Without a width, the crop comes out at one pixel per design unit, so the picture has the
  // rectangle's own 100 x 50.
  Json alone = tool("render_design", {{"design_id", id}, {"element_ids", {"box"}}});
  ASSERT_EQ(alone["isError"], false) << alone;
  Picture box(image_of(alone));
  ASSERT_TRUE(box.decoded());
  EXPECT_EQ(box.width(), 100);
  EXPECT_EQ(box.height(), 50);
  // The first and the last pixel are both red, so the crop has no margin and isn't shifted.
  EXPECT_TRUE(near(box.at(0, 0), {255, 0, 0, 255}) && near(box.at(99, 49), {255, 0, 0, 255}));

  // Both at twice the scale: from (100, 50) to 325 + 35.36 and 225 + 35.36.
  Json both = tool("render_design", {{"design_id", id}, {"element_ids", {"dot", "box"}}, {"width", 521}});
  ASSERT_EQ(both["isError"], false) << both;
  Picture two(image_of(both));
  ASSERT_TRUE(two.decoded());
  // The bounds are 260.36 by 210.36 units. At a width of 521 the scale is just over 2, and 210.36
  // times that is 420.95, hence a height of 421.
  EXPECT_EQ(two.width(), 521);
  EXPECT_EQ(two.height(), 421);
  EXPECT_EQ(both["structuredContent"]["height"], 421);
  // Pixels map back by halving and adding (100, 50): this one is (150, 75), the middle of the red
  // rectangle.
  EXPECT_TRUE(near(two.at(100, 50), {255, 0, 0, 255}));
  EXPECT_TRUE(near(two.at(450, 350), {0, 0, 255, 255})) << "the turned square's centre";
  // This is y = 192.5 in the design. The turned square's top corner is at 225 - 35.36 = 189.64,
  // while the unturned one would start at 200. The pixel at (450, 270) checked below is y = 185,
  // just above the corner, and so must be clear.
  EXPECT_TRUE(near(two.at(450, 285), {0, 0, 255, 255})) << "its top corner, beyond its unturned box";
  // Neither the background nor anything else is drawn around them.
  for (auto [x, y] : {std::pair{510, 5}, {5, 410}, {300, 50}, {450, 270}})
    EXPECT_EQ(two.at(x, y).a, 0) << x << "," << y;
}

// A group named draws its members; a member named keeps its hidden or faded group's effect.
TEST_F(McpRenderTest, ElementsOfGroupsAreDrawnAsTheirGroupsMakeThem) {
  const Json elements = Json::array(
      {{{"id", "g"}, {"type", "group"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 50}, {"opacity", 0.5}},
       {{"id", "a"}, {"type", "rect"}, {"x", 10}, {"y", 10}, {"width", 50}, {"height", 50}, {"fill", "#ff0000"}, {"parent", "g"}},
       {{"id", "b"}, {"type", "rect"}, {"x", 60}, {"y", 10}, {"width", 50}, {"height", 50}, {"fill", "#0000ff"}, {"parent", "g"}},
       {{"id", "h"}, {"type", "group"}, {"x", 200}, {"y", 10}, {"width", 50}, {"height", 50}, {"hidden", true}},
       {{"id", "c"}, {"type", "rect"}, {"x", 200}, {"y", 10}, {"width", 50}, {"height", 50}, {"fill", "#00ff00"}, {"parent", "h"}}});
  // The white background matters: if it were drawn behind the group, the pixels below would be
  // opaque and pale instead of half transparent.
  const std::string id = design_with(400, 300, elements, "#ffffff");
  Json group = tool("render_design", {{"design_id", id}, {"element_ids", {"g"}}});
  ASSERT_EQ(group["isError"], false) << group;
  Picture both(image_of(group));
  ASSERT_TRUE(both.decoded());
  EXPECT_EQ(both.width(), 100);
  EXPECT_EQ(both.height(), 50);
  // An opacity of 0.5 gives an alpha of about 128. The red stays near 255, since PNG keeps colours
  // unmultiplied by alpha. The pixel is (20, 35) in the design, inside "a"; the next one checked
  // is (100, 35), inside "b".
  EXPECT_TRUE(near(both.at(10, 25), {255, 0, 0, 128}, 30)) << "the group's members, at its opacity";
  EXPECT_TRUE(near(both.at(90, 25), {0, 0, 255, 128}, 30));
  // Naming a hidden member isn't an error: the call succeeds and the picture is transparent.
  Json hidden = tool("render_design", {{"design_id", id}, {"element_ids", {"c"}}});
  ASSERT_EQ(hidden["isError"], false) << hidden;
  Picture none(image_of(hidden));
  ASSERT_TRUE(none.decoded());
  EXPECT_EQ(none.at(25, 25).a, 0) << "a member of a hidden group stays hidden";
  // One unknown id is enough to refuse the call, even beside one that exists.
  EXPECT_NE(tool("render_design", {{"design_id", id}, {"element_ids", {"h", "nope"}}})["isError"], false);
}

TEST_F(McpRenderTest, ARegionAndJpegAndArgumentErrors) {
  const std::string id = design_with(400, 300, Json::array({kRect}), "#00ff00");
  // The region is 100 units wide and drawn 200 pixels wide, so the scale is 2 and its height of 50
  // becomes 100. A pixel maps back by halving and adding (50, 25).
  Json region = tool("render_design", {{"design_id", id}, {"region", {{"x", 50}, {"y", 25}, {"width", 100}, {"height", 50}}},
                                       {"width", 200}, {"format", "jpeg"}});
  ASSERT_EQ(region["isError"], false) << region;
  EXPECT_EQ(region["content"][0]["mimeType"], "image/jpeg");
  const std::string jpeg = image_of(region);
  // The start and end markers of a JPEG file: both must be there, so a picture cut short is caught
  // even where a decoder would put up with it.
  ASSERT_TRUE(jpeg.starts_with("\xff\xd8\xff") && jpeg.ends_with("\xff\xd9"));
  Picture picture(jpeg);
  ASSERT_TRUE(picture.decoded());
  EXPECT_EQ(picture.width(), 200);
  EXPECT_EQ(picture.height(), 100);
  EXPECT_TRUE(near(picture.at(10, 10), {0, 255, 0, 255})) << "the background, from (55, 30)";
  EXPECT_TRUE(near(picture.at(150, 75), {255, 0, 0, 255})) << "the rectangle, at (125, 62.5)";
  Json exported = tool("export_design", {{"design_id", id}, {"format", "jpeg"}, {"width", 40}});
  ASSERT_EQ(exported["isError"], false) << exported;
  // The height follows from the design's shape: 300 * 40 / 400 = 30.
  EXPECT_EQ(Picture(image_of(exported)).height(), 30);

  struct Case {
    std::string tool;
    Json arguments;
    std::string says;
  };
  // Each case breaks one rule, and some sit right at a limit, such as a width of 4097 or an empty
  // list of ids. The text is compared in part only, so the wording around it may change.
  for (const auto& c : std::vector<Case>{
           {"render_design", {{"design_id", id}, {"colour", 1}}, "unknown argument \"colour\""},
           {"render_design", {{"design_id", id}, {"format", "svg"}}, "format must be \"png\" or \"jpeg\""},
           {"render_design", {{"design_id", id}, {"width", 4097}}, "width must be a whole number from 16 to 4096"},
           {"render_design", {{"design_id", id}, {"element_ids", Json::array()}}, "element_ids must be a list of 1"},
           {"render_design", {{"design_id", id}, {"element_ids", {"a\0b"s}}}, "element_ids must be a list"},
           {"render_design", {{"design_id", id}, {"element_ids", {"nope"}}}, "no element \"nope\""},
           {"render_design", {{"design_id", id}, {"element_ids", {"box"}}, {"region", {{"x", 0}}}}, "not both"},
           {"render_design", {{"design_id", id}, {"region", {{"x", 0}, {"y", 0}, {"width", 5}}}}, "region needs height"},
           {"render_design", {{"design_id", id}, {"region", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}}}},
            "region's width must be a whole number from 1"},
           {"render_design", {{"design_id", id}, {"region", {{"x", 0.5}, {"y", 0}, {"width", 5}, {"height", 5}}}},
            "region's x must be a whole number"},
           {"export_design", {{"design_id", id}, {"format", "png"}, {"element_ids", {"box"}}}, "unknown argument"},
           {"get_selection", {{"design", id}}, "unknown argument \"design\""},
           {"get_selection", {{"design_id", "../x"}}, "design_id must be"},
       }) {
    // The refusal must arrive as a tool result that has isError set and a text the AI app can
    // read; tool() has already required HTTP status 200.
    Json result = tool(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.arguments;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(c.says), std::string::npos)
        << result["content"][0]["text"];
  }
}

// A design whose whole canvas is a photo of noise: its preview at the default width would be
// megabytes as a PNG.
TEST_F(McpRenderTest, ThePreviewOfANoisyDesignStaysUnder1MB) {
  const auto assets = dir_ / "assets";
  std::filesystem::create_directories(assets);
  // 1024 x 1024 pixels of three bytes make about 3.1 million bytes, and random ones hardly
  // compress. The generator's fixed seed gives the same picture in each run.
  GdkPixbuf* noise = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1024, 1024);
  std::mt19937 random(7);
  guchar* pixels = gdk_pixbuf_get_pixels(noise);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024 * 3; ++x) pixels[y * gdk_pixbuf_get_rowstride(noise) + x] = static_cast<guchar>(random());
  ASSERT_TRUE(gdk_pixbuf_save(noise, (assets / "noise.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(noise);
  // The image element below names asset:noise.png, and this setting points the engine to the
  // folder that holds it.
  auto set = client().Put("/api/settings", Json({{"assetsFolder", assets.string()}}).dump(), "application/json");
  ASSERT_TRUE(set && set->status == 200) << (set ? set->body : "");
  const std::string id = design_with(2048, 2048, Json::array({{{"type", "image"}, {"src", "asset:noise.png"}, {"x", 0},
                                                              {"y", 0}, {"width", 2048}, {"height", 2048}}}));
  for (const char* format : {"png", "jpeg"}) {
    Json result = tool("render_design", {{"design_id", id}, {"format", format}});
    ASSERT_EQ(result["isError"], false) << result;
    const std::string bytes = image_of(result);
    const Json& about = result["structuredContent"];
    // Base64 writes four characters for every three bytes or part of three, and the integer
    // division rounds up to whole groups. 749,997 bytes give 999,996 characters and pass; one byte
    // more gives 1,000,000 and fails.
    EXPECT_LT((bytes.size() + 2) / 3 * 4, 1000000u) << format << ": its base64 text is under 1 MB";
    EXPECT_EQ(about["bytes"], bytes.size());
    Picture picture(bytes);
    ASSERT_TRUE(picture.decoded()) << format;
    EXPECT_EQ(picture.width(), about["width"]);
    // The design is square, so a smaller preview must shrink both sides alike.
    EXPECT_EQ(picture.width(), picture.height());
    // Only the PNG is required to have been made smaller. At three bytes a pixel, noise fits the
    // limit at around 500 x 500, which lies well between the two bounds.
    if (std::string(format) == "png") {
      EXPECT_EQ(about["made_smaller"], true);
      EXPECT_LT(picture.width(), 1024);
      EXPECT_GT(picture.width(), 200) << "made smaller by about what it takes, not to a thumbnail";
    }
  }
  // Exports keep their full size.
  Json exported = tool("export_design", {{"design_id", id}, {"format", "png"}, {"width", 1024}});
  // Also shows that the noise really is too large for a preview at this width, so the limit above
  // was put to the test.
  EXPECT_GT(image_of(exported).size(), 1000000u);
}

// Selects far more than an answer can hold: 3000 excerpts of 80 letters would take 240,000 bytes
// against a budget of 32 KiB. The answer has to fall back from described elements to bare ids and
// then to a count.
TEST_F(McpRenderTest, GetSelectionOfManyElementsStaysWithinItsBudget) {
  Json elements = Json::array();
  for (int i = 0; i < 3000; ++i)
    elements.push_back({{"id", "t" + std::to_string(i)}, {"type", "text"}, {"x", i % 100}, {"y", i / 100},
                        {"width", 50}, {"text", std::string(200, 'x')}});
  const std::string id = design_with(400, 400, elements);
  // Must be open before the selection is posted, or the engine would refuse it with 409.
  EventStream stream(port_, "/api/designs/" + id + "/events?client=view-a");
  Json ids = Json::array();
  for (const Json& element : elements) ids.push_back(element["id"]);
  post("/api/designs/" + id + "/selection", Json({{"client", "view-a"}, {"elementIds", ids}}).dump());
  Json result = tool("get_selection", Json::object());
  EXPECT_LE(result["content"][0]["text"].get<std::string>().size(), 32u * 1024);
  const Json& view = result["structuredContent"]["selections"][0];
  const std::size_t described = view["elements"].size(), listed = view["more_element_ids"].size();
  // Keeps the budget from being met by describing next to nothing.
  EXPECT_GT(described, 50u);
  EXPECT_EQ(described + listed + view["left_out"].get<std::size_t>(), 3000u) << "every selected element is counted";
  EXPECT_NE(result["structuredContent"]["summary"].get<std::string>().find("left out"), std::string::npos);
}

TEST_F(McpRenderTest, TheToolsDescribeEveryArgumentAndLimitForAppsThatStripSchemas) {
  httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
  auto answer = client().Post("/mcp", headers, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "application/json");
  ASSERT_TRUE(answer && answer->status == 200);
  // Counts the tools that were examined. Without it, a tool that was renamed or no longer listed
  // would be skipped by the loop and the test would still pass.
  int checked = 0;
  // Kept in a variable because the loop refers to parts inside it; looping over the parse result
  // directly could leave those references to a temporary already destroyed.
  const Json listed = Json::parse(answer->body);
  for (const Json& tool : listed["result"]["tools"]) {
    const std::string name = tool["name"];
    if (name != "render_design" && name != "export_design" && name != "get_selection") continue;
    ++checked;
    EXPECT_TRUE(tool["title"].is_string()) << name;
    EXPECT_EQ(tool["annotations"],
              Json({{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}})) << name;
    EXPECT_EQ(tool["outputSchema"]["type"], "object") << name;
    EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << name;
    // Every property described, and every limit said in words as well.
    std::function<void(const Json&, const std::string&)> check = [&](const Json& schema, const std::string& where) {
      // An ASSERT in here ends only the current call of check, so the remaining properties of that
      // object go unchecked while the test carries on.
      for (const auto& [key, property] : schema["properties"].items()) {
        const std::string at = where + "." + key;
        ASSERT_TRUE(property["description"].is_string()) << at;
        const std::string words = property["description"];
        EXPECT_NE(property["type"], "number") << at << ": integers only";
        for (const char* limit : {"minimum", "maximum", "maxItems"}) {
          if (!property.contains(limit)) continue;
          // Looks for the limit's digits in the description: a maximum of 4096 needs "4096"
          // somewhere in the words.
          EXPECT_NE(words.find(std::to_string(property[limit].get<long long>())), std::string::npos) << at << " " << limit;
        }
        // Descends into an argument that is itself an object, so its own properties are held to
        // the same rules. The path grows with each level, so a failure names the exact property.
        if (property["type"] == "object") check(property, at);
      }
    };
    check(tool["inputSchema"], name);
  }
  EXPECT_EQ(checked, 3);
}

}  // namespace
