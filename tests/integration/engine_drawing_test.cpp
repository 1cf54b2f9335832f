// Pictures drawn in worker processes behind a bounded queue, through the real engine: a
// worker that crashes or overruns its limits fails only its own picture and is replaced, a
// flood of pictures is refused at once while the engine keeps answering, and a picture
// whose client went away while it waited is never drawn; hostile images are left out or fail
// only their own picture.
#include <stdio.h>  // before jpeglib.h, which uses FILE and size_t
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_process.h"
#include "image_makers.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vorel::test::read_text;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPng("\x89PNG", 4);

// Whether `done` comes true within `limit`, asked every 20 ms.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The processes that `pid` started and has not reaped (zombies among them).
std::vector<long> children_of(pid_t pid) {
  std::vector<long> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream in(read_text(task.path() / "children"));
    for (long child; in >> child;) children.push_back(child);
  }
  return children;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when it is gone.
char state_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class DrawingTest : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> env = {}) {
    env.merge(std::map<std::string, std::string>{
        {"PORT", "0"}, {"VOREL_DATA", (dir_ / "data").string()}, {"VOREL_MCP_TOKEN", kToken}});
    engine_.emplace(env);
    port_ = engine_->ready_port();
#if !defined(__SANITIZE_ADDRESS__)
    // Whatever a picture does, the engine and its workers (which inherit this) never take
    // more than 6 GiB of address space each: a test gone wrong cannot fill the machine.
    const rlimit cap{rlim_t{6} << 30, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(engine_->pid(), RLIMIT_AS, &cap, nullptr), 0) << std::strerror(errno);
#endif
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120);
    c.set_bearer_token_auth(kToken);
    return c;
  }

  Json json_of(const httplib::Result& answer) {
    EXPECT_TRUE(answer);
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  }

  Json stats() { return json_of(client().Get("/api/drawing")); }

  // A design of `ellipses` half-transparent, turned ellipses over a 1024 x 4096 canvas: each
  // is drawn on a surface of the picture's size of its own, so at 4096 pixels wide every
  // one takes a second or more.
  std::string slow_design(int ellipses) {
    Json made = json_of(client().Post("/api/designs", Json({{"name", "Slow"}, {"width", 1024}, {"height", 4096}}).dump(),
                                      "application/json"));
    const std::string id = made["id"];
    Json ops = Json::array();
    for (int i = 0; i < ellipses; ++i)
      ops.push_back({{"op", "add"},
                     {"element",
                      {{"type", "ellipse"}, {"x", i}, {"y", i}, {"width", 1024}, {"height", 4096},
                       {"fill", "#cc3300"}, {"opacity", 0.5}, {"rotation", 10 + i}}}});
    auto changed = client().Post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump(),
                                 "application/json");
    EXPECT_TRUE(changed && changed->status == 200);
    return id;
  }

  httplib::Result png(const std::string& id, int width) {
    return client().Get("/api/designs/" + id + "/render.png?width=" + std::to_string(width));
  }

  // A design of `side` x `side` showing `element` over a white background.
  std::string design_of(int side, Json element) {
    Json made = json_of(client().Post("/api/designs", Json({{"name", "Design"}, {"width", side}, {"height", side}}).dump(),
                                      "application/json"));
    const std::string id = made["id"];
    Json ops = {{{"op", "add"}, {"element", std::move(element)}}};
    auto changed = client().Post("/api/designs/" + id + "/changes", Json({{"client", "test"}, {"ops", ops}}).dump(),
                                 "application/json");
    EXPECT_TRUE(changed && changed->status == 200);
    return id;
  }

  // The engine's drawing workers, as its children.
  std::vector<long> workers() { return children_of(engine_->pid()); }

  vorel::test::TempDir dir_;
  std::optional<vorel::test::EngineProcess> engine_;
  std::uint16_t port_ = 0;
};

// A request for a picture on a plain socket, for clients that hang up or half-close.
class RawRequest {
 public:
  RawRequest(std::uint16_t port, const std::string& path) {
    auto connected = vorel::platform::TcpStream::connect_loopback(port, 2s);
    EXPECT_TRUE(connected);
    if (connected) stream_ = std::move(*connected);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
    auto sent = stream_.send_some(std::as_bytes(std::span(request)));
    EXPECT_TRUE(sent && *sent == request.size());
  }

  void hang_up() { stream_.close(); }
  void half_close() { stream_.shutdown_send(); }

  // The status line's code once the answer's head has come, or 0 by the time limit.
  int status(std::chrono::seconds limit) {
    EXPECT_TRUE(stream_.set_timeouts(limit, limit));
    std::string head;
    std::array<std::byte, 4096> buffer{};
    while (head.find("\r\n") == std::string::npos) {
      auto got = stream_.receive_some(buffer);
      if (!got || *got == 0) break;
      head.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0;
  }

 private:
  vorel::platform::TcpStream stream_;
};

TEST_F(DrawingTest, AWorkerThatCrashesOrOverrunsItsTimeFailsOnlyItsPictureAndIsReplaced) {
  // A second per picture: an ordinary large design takes longer than that.
  start({{"VOREL_DRAW_SECONDS", "1"}});
  Json plain = json_of(client().Post("/api/designs", R"({"name":"Plain","width":64,"height":32})", "application/json"));
  const std::string plain_id = plain["id"];
  const std::string slow = slow_design(16);

  auto first = png(plain_id, 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(first->body.starts_with(kPng));
  ASSERT_EQ(workers().size(), 1u);
  const long first_worker = workers().front();

  // Past its time the worker is killed; the engine answers that picture and nothing else.
  const auto started = std::chrono::steady_clock::now();
  auto overrun = png(slow, 4096);
  ASSERT_TRUE(overrun);
  EXPECT_EQ(overrun->status, 422);
  EXPECT_EQ(json_of(overrun)["error"], "this design cannot be drawn: it took more than 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(state_of(first_worker), 0) << "the killed worker is reaped";
  EXPECT_TRUE(workers().empty());

  // The same through MCP: a tool error with the same text.
  Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
               {"params", {{"name", "render_design"}, {"arguments", {{"design_id", slow}, {"width", 4096}}}}}};
  Json result = json_of(client().Post("/mcp", call.dump(), "application/json"))["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], "this design cannot be drawn: it took more than 1 s");

  // A worker that crashes while it draws (as a decoder would on a hostile image).
  std::optional<httplib::Result> crashed;
  std::thread asker([&] { crashed = png(slow, 4096); });
  ASSERT_TRUE(eventually([&] { return workers().size() == 1; }, 5s));
  std::this_thread::sleep_for(200ms);
  const long doomed = workers().front();
  // SIGILL, not SIGSEGV: the sanitizer's build catches a segmentation fault itself and ends
  // the process with an exit code, where a fault of an illegal instruction stays a signal.
  ASSERT_EQ(kill(static_cast<pid_t>(doomed), SIGILL), 0);
  asker.join();
  ASSERT_TRUE(*crashed);
  EXPECT_EQ((*crashed)->status, 422);
  EXPECT_EQ(json_of(*crashed)["error"], "this design cannot be drawn: it crashed (signal 4)");
  EXPECT_EQ(state_of(doomed), 0) << "the crashed worker is reaped";

  // The engine is unharmed and the next pictures come from a fresh worker.
  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto again = png(plain_id, 64);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  auto svg = client().Get("/api/designs/" + plain_id + "/render.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  ASSERT_EQ(workers().size(), 1u);
  EXPECT_NE(workers().front(), first_worker);
  EXPECT_NE(workers().front(), doomed);
  Json counted = stats();
  EXPECT_EQ(counted["failed"], 3);
  EXPECT_EQ(counted["drawn"], 3);
  EXPECT_EQ(counted["started"], 4);

  // Limits that cannot be are refused at the start, with the reason.
  for (const std::string bad : {"0", "-1", "1.5", "99999", "ten"}) {
    vorel::test::EngineProcess refused({{"PORT", "0"}, {"VOREL_DATA", (dir_ / "data").string()},
                                        {"VOREL_MCP_TOKEN", kToken}, {"VOREL_DRAW_SECONDS", bad}});
    EXPECT_EQ(refused.wait(10s), 2) << bad;
  }
}

TEST_F(DrawingTest, SixtyPicturesAtOnceAreBoundedAndTheEngineKeepsAnswering) {
  start();
  std::vector<std::string> designs;
  for (int i = 0; i < 6; ++i) designs.push_back(slow_design(2));

  std::atomic<bool> done{false};
  std::vector<std::chrono::milliseconds> probes;
  std::vector<int> probe_statuses;
  std::size_t most_in_queue = 0, most_drawing = 0;
  std::thread prober([&] {
    while (!done) {
      const auto asked = std::chrono::steady_clock::now();
      auto health = client().Get("/health");
      probes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked));
      probe_statuses.push_back(health ? health->status : 0);
      Json now = stats();
      most_in_queue = std::max<std::size_t>(most_in_queue, now["waiting"].get<std::size_t>() + now["drawing"].get<std::size_t>());
      most_drawing = std::max<std::size_t>(most_drawing, now["drawing"].get<std::size_t>());
      std::this_thread::sleep_for(100ms);
    }
  });

  std::mutex mutex;
  std::map<int, int> statuses;
  std::set<std::string> retry_after;
  std::vector<std::thread> askers;
  for (int i = 0; i < 60; ++i)
    askers.emplace_back([&, i] {
      auto answer = png(designs[static_cast<std::size_t>(i) % designs.size()], 2048);
      std::lock_guard lock(mutex);
      ++statuses[answer ? answer->status : 0];
      if (answer && answer->status == 503) retry_after.insert(answer->get_header_value("Retry-After"));
      if (answer && answer->status == 200) {
        EXPECT_TRUE(answer->body.starts_with(kPng));
      }
    });
  for (auto& asker : askers) asker.join();
  done = true;
  prober.join();

  // Every probe was answered, and at once; the longest wait is in the test's output.
  ASSERT_FALSE(probes.empty());
  const auto longest = *std::max_element(probes.begin(), probes.end());
  std::printf("health probes: %zu, the longest took %lld ms\n", probes.size(), static_cast<long long>(longest.count()));
  EXPECT_LT(longest, 1000ms);
  EXPECT_EQ(std::count(probe_statuses.begin(), probe_statuses.end(), 200), static_cast<long>(probe_statuses.size()));

  // Each picture was drawn or refused as busy, with the time to come back in.
  EXPECT_EQ(statuses[200] + statuses[503], 60) << "200: " << statuses[200] << ", 503: " << statuses[503];
  EXPECT_GE(statuses[200], 8);
  EXPECT_GE(statuses[503], 1);
  EXPECT_EQ(retry_after, std::set<std::string>{"2"});
  EXPECT_LE(most_in_queue, 8u);
  EXPECT_LE(most_drawing, 2u);
  Json counted = stats();
  EXPECT_EQ(counted["drawn"], statuses[200]);
  EXPECT_EQ(counted["busy"], statuses[503]);
  EXPECT_LE(counted["started"], 2);
}

TEST_F(DrawingTest, APictureWhoseClientLeftWhileItWaitedIsNotDrawn) {
  start();
  const std::string a = slow_design(2), b = slow_design(2), c = slow_design(1);
  // Both workers busy for a few seconds each.
  RawRequest first(port_, "/api/designs/" + a + "/render.png?width=2048");
  RawRequest second(port_, "/api/designs/" + b + "/render.png?width=2048");
  ASSERT_TRUE(eventually([&] { return stats()["drawing"] == 2; }, 10s));
  // Two more wait their turn; one client hangs up, the other shuts its sending side.
  RawRequest gone(port_, "/api/designs/" + c + "/render.png?width=64");
  RawRequest half(port_, "/api/designs/" + c + "/render.png?width=64");
  ASSERT_TRUE(eventually([&] { return stats()["waiting"] == 2; }, 5s));
  gone.hang_up();
  half.half_close();
  ASSERT_TRUE(eventually([&] { return stats()["abandoned"] == 2; }, 2s));
  EXPECT_EQ(stats()["waiting"], 0);

  EXPECT_EQ(first.status(60s), 200);
  EXPECT_EQ(second.status(60s), 200);
  Json counted = stats();
  EXPECT_EQ(counted["drawn"], 2) << "the pictures whose clients left were not drawn";
  EXPECT_EQ(counted["abandoned"], 2);
}

// A `side` x `side` progressive JPEG of noise in `scans` scans: the DC of all three colours at
// once, then each AC coefficient of each colour sent bit by bit from the fifth bit down. A
// decoder that shows each scan as it comes draws the whole picture `scans` times.
std::string progressive_jpeg(int side, std::size_t scans) {
  std::vector<jpeg_scan_info> script = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  for (int k = 1; k < 64 && script.size() < scans; ++k)
    for (int colour = 0; colour < 3 && script.size() < scans; ++colour)
      for (int bit = 5; bit >= 0 && script.size() < scans; --bit)
        script.push_back({1, {colour, 0, 0, 0}, k, k, bit == 5 ? 0 : bit + 1, bit});
  auto pixels = vorel::test::noisy_pixels(side);
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &out, &size);
  jpeg.image_width = jpeg.image_height = static_cast<JDIMENSION>(side);
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 90, TRUE);
  jpeg.scan_info = script.data();
  jpeg.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&jpeg, TRUE);
  for (int y = 0; y < side; ++y) {
    JSAMPROW row = gdk_pixbuf_get_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get());
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::string file(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return file;
}

// The peak resident memory of process `pid` in KiB (VmHWM), or -1 when it is gone.
long peak_kib(long pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

bool reddish(std::optional<std::uint32_t> pixel) {
  return pixel && (*pixel >> 16) > 180 && ((*pixel >> 8) & 0xff) < 80 && (*pixel & 0xff) < 80;
}

// Each row is an asset shown over the whole of a design, drawn by a fresh engine whose
// pictures have 5 s each. Whatever the image, the engine answers at once meanwhile, the
// picture is drawn (a hostile image left out as a grey box) or refused in words, a worker
// that was killed is replaced, and the next plain picture draws. Time and the worker's peak
// memory are printed per row.
TEST_F(DrawingTest, HostileImagesAreLeftOutOrFailOnlyTheirPictureAndLargeOnesDraw) {
  struct Row {
    std::string name, file, bytes;
    int side;                                           // of the design, in units and in pixels
    bool may_fail;                                      // 422 in words is a right answer too
    std::function<bool(const std::string&)> looks_right = nullptr;  // the picture, when drawn
  };
  const std::string jpeg = progressive_jpeg(2048, 1000);
  std::size_t markers = 0;
  for (std::size_t at = jpeg.find("\xff\xda"); at != std::string::npos; at = jpeg.find("\xff\xda", at + 2)) ++markers;
  ASSERT_EQ(markers, 1000u) << "the JPEG's scans";
  const std::string photo = vorel::test::noisy_photo(2600);
  ASSERT_GT(photo.size(), 7'500'000u);
  // The light grey box of an image left out, at the middle of the picture.
  const auto left_out = [](const std::string& png) { return vorel::test::png_pixel(png, 100, 100) == 0xd9d9d9u; };
  const auto drawn = [&](const std::string& png) { return !left_out(png); };
  const std::vector<Row> rows = {
      {"animated WebP 2048 x 2048, 2,000 frames", "frames.webp", vorel::test::animated_webp(2048, 2000), 200, false, drawn},
      {"nested SVGs declaring 16384 px", "nested16384.svg", vorel::test::nested_svgs(16384, 2), 200, false, left_out},
      {"nested SVGs declaring 23,000 px", "nested23000.svg", vorel::test::nested_svgs(23000, 2), 200, false, left_out},
      {"blur of stdDeviation 1e6 on 16384 px", "blur.svg", vorel::test::blurred_svg(16384, "1e6"), 200, false, left_out},
      {"tiled pattern", "tiles.svg", vorel::test::kTiledSvg, 100, false,
       [](const std::string& png) { return vorel::test::png_pixel(png, 50, 50) == 0x0000ffu; }},
      {"progressive JPEG 2048 x 2048 of 1,000 scans", "scans.jpg", jpeg, 2048, true},
      {"7.9 MB photo 2600 x 2600", "photo.jpg", photo, 1300, false,
       [](const std::string& png) {
         return reddish(vorel::test::png_pixel(png, 10, 10)) && reddish(vorel::test::png_pixel(png, 650, 650)) &&
                reddish(vorel::test::png_pixel(png, 1290, 1290));
       }},
  };
  const auto assets = dir_ / "assets";
  fs::create_directories(assets);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vorel::test::write_text(assets / row.file, row.bytes);
    start({{"VOREL_DRAW_SECONDS", "5"}});
    auto set = client().Put("/api/settings", Json({{"assetsFolder", assets.string()}}).dump(), "application/json");
    ASSERT_TRUE(set && set->status == 200);
    const std::string plain = design_of(64, {{"type", "rect"}, {"width", 32}, {"height", 32}, {"fill", "#00ff00"}});
    const std::string hostile = design_of(row.side, {{"type", "image"}, {"src", "asset:" + row.file},
                                                     {"width", row.side}, {"height", row.side}});

    std::atomic<bool> done{false};
    std::atomic<long long> slowest_health_ms{0};
    std::thread prober([&] {
      httplib::Client probe("127.0.0.1", port_);
      probe.set_read_timeout(1);
      while (!done) {
        const auto asked = std::chrono::steady_clock::now();
        auto health = probe.Get("/health");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_TRUE(health && health->status == 200) << "after " << ms.count() << " ms";
        slowest_health_ms = std::max<long long>(slowest_health_ms, ms.count());
        std::this_thread::sleep_for(100ms);
      }
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = png(hostile, row.side);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    done = true;
    prober.join();
    ASSERT_TRUE(answer);

    const std::vector<long> drew = workers();
    const long peak = drew.empty() ? -1 : peak_kib(drew.front());
    std::printf("[ row      ] %-46s %8zu bytes -> %d %6lld ms, worker peak %s, slowest /health %lld ms %s\n",
                row.name.c_str(), row.bytes.size(), answer->status, static_cast<long long>(took.count()),
                peak < 0 ? "(killed)" : (std::to_string(peak / 1024) + " MiB").c_str(),
                static_cast<long long>(slowest_health_ms), answer->status == 200 ? "" : answer->body.c_str());
    EXPECT_LT(slowest_health_ms, 1000);
    if (answer->status == 200) {
      EXPECT_TRUE(answer->body.starts_with(kPng));
      if (row.looks_right) {
        EXPECT_TRUE(row.looks_right(answer->body));
      }
    } else {
      EXPECT_TRUE(row.may_fail) << answer->status << " " << answer->body;
      EXPECT_EQ(answer->status, 422);
      EXPECT_TRUE(json_of(answer)["error"].get<std::string>().starts_with("this design cannot be drawn: ")) << answer->body;
    }
    Json counted = stats();
    EXPECT_EQ(counted["drawn"].get<int>() + counted["failed"].get<int>(), 1);
    EXPECT_EQ(counted["failed"].get<int>() == 1, drew.empty()) << "a worker that failed is gone, one that drew is kept";

    // The next plain picture draws, from the same worker or a new one in place of a killed one.
    auto next = png(plain, 64);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_TRUE(vorel::test::png_pixel(next->body, 10, 10) == 0x00ff00u);
    counted = stats();
    EXPECT_EQ(counted["started"], drew.empty() ? 2 : 1);
    ASSERT_EQ(workers().size(), 1u);
    if (!drew.empty()) {
      EXPECT_EQ(workers().front(), drew.front());
    }
  }
}

}  // namespace
