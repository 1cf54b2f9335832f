// The media store: a copy of every placed picture in the data folder, put by the page's
// routes (/api/media...), drawn by the engine's pictures, served back by name, fetched once
// from the stock-photo sites (through tests/support/browse_site.py standing in for them) and
// swept once no design uses it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "designs/design_elements.h"
#include "designs/designs.h"
#include "designs/media_store.h"
#include "engine_under_test.h"
#include "image_makers.h"
#include "platform/sha256.h"
#include "platform/files.h"
#include "platform/tcp.h"
#include "shell_client/photo_fetch.h"
#include "test_support.h"

extern char** environ;

namespace {

using vorel::engine_program::DesignStore;
using vorel::engine_program::MediaStore;
using vorel::platform::sha256_hex;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace test = vorel::test;

using vorel::test::solid_png;

const std::string kRed = solid_png(16, 16, 0xff0000);
const std::string kBlue = solid_png(16, 16, 0x0000ff);

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t value) {
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                     static_cast<char>(value)};
}

std::string png_chunk(std::string_view kind, std::string_view data) {
  const std::string body = std::string(kind) + std::string(data);
  return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(crc32(body));
}

// A PNG whose header declares `side` x `side` pixels: a few bytes that would decode to gigabytes.
std::string png_declaring(std::uint32_t side) {
  const std::string header = big_endian(side) + big_endian(side) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
         png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

Json image_at(const std::string& src) {
  return {{"op", "add"}, {"element", {{"type", "image"}, {"src", src}, {"x", 0}, {"y", 0}, {"width", 400}, {"height", 400}}}};
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  return files;
}

// The engine with the page's API spoken as its own user.
class MediaTest : public test::EngineTest {
 protected:
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!body.empty()) request.set_header("Content-Type", type);
    return client().send(request);
  }
  Json api(const std::string& method, const std::string& path, int status, const std::string& body = "",
           const std::string& type = "application/json") {
    auto answer = send(method, path, body, type);
    EXPECT_TRUE(answer) << method << " " << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, status) << method << " " << path << " -> " << answer->body.substr(0, 300);
    return Json::parse(answer->body, nullptr, false);
  }
  Json put_picture(const std::string& bytes, int status = 201) {
    return api("POST", "/api/media", status, bytes, "application/octet-stream");
  }
  std::string design_showing(const std::string& src) {
    const std::string id = api("POST", "/api/designs", 201, Json({{"name", "Poster"}, {"width", 400}, {"height", 400}}).dump())["id"];
    api("POST", "/api/designs/" + id + "/changes", 200, Json({{"client", "test"}, {"ops", {image_at(src)}}}).dump());
    return id;
  }
  // The colour at the middle of the design's PNG.
  std::optional<std::uint32_t> middle_of(const std::string& id) {
    auto answer = client().Get("/api/designs/" + id + "/render.png?width=100");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body.substr(0, 200) : "no answer");
    if (!answer) return std::nullopt;
    return test::png_pixel(answer->body, 50, 50);
  }
  fs::path media_dir() const { return data_ / "media"; }
};

TEST_F(MediaTest, OnePictureIsOneCopySharedByDesignsAndDrawnWithoutTheAssetsFolder) {
  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  test::write_text(assets / "red.png", kRed);
  api("PUT", "/api/settings", 200, Json({{"assetsFolder", assets.string()}}).dump());

  Json from_asset = api("POST", "/api/media/asset", 201, Json({{"path", "red.png"}}).dump());
  Json uploaded = put_picture(kRed);
  const std::string name = sha256_hex(kRed) + ".png";
  EXPECT_EQ(from_asset, (Json{{"src", "media:" + name}, {"type", "image/png"}, {"width", 16}, {"height", 16}, {"bytes", kRed.size()}}));
  EXPECT_EQ(uploaded, from_asset);
  EXPECT_EQ(files_in(media_dir()), std::vector<fs::path>{media_dir() / name});

  const std::string first = design_showing(uploaded["src"]), second = design_showing(from_asset["src"]);
  EXPECT_EQ(middle_of(first), 0xff0000u);
  // The assets folder gone: the copy still draws, in pictures and exports alike.
  fs::remove_all(assets);
  EXPECT_EQ(middle_of(second), 0xff0000u);
  auto svg = client().Get("/api/designs/" + second + "/render.svg");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->body.find("data:image/png;base64,"), std::string::npos);
  auto jpeg = client().Get("/api/designs/" + second + "/export?format=jpeg&scale=1");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->status, 200) << jpeg->body.substr(0, 200);
  // A JPEG's red is near red.
  auto exported = test::png_pixel(jpeg->body, 200, 200);
  ASSERT_TRUE(exported);
  EXPECT_GT(*exported >> 16, 0xe0u);
  EXPECT_LT(*exported & 0xffff, 0x2020u);

  auto served = client().Get("/api/media/" + name);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, kRed);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(served->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_FALSE(served->has_header("Content-Security-Policy"));
  // Only the engine's own user gets it.
  httplib::Client stranger("127.0.0.1", port_);
  EXPECT_EQ(stranger.Get("/api/media/" + name)->status, 401);

  // A writer killed in the middle of a put leaves its temporary file: the next start clears it.
  const fs::path left = media_dir() / (name + ".tmp4194303-0");
  test::write_text(left, kRed.substr(0, 10));
  engine_.reset();
  start();
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(left); }));
  EXPECT_TRUE(fs::exists(media_dir() / name));
}

TEST_F(MediaTest, WhatIsNotAPictureOrTooLargeIsRefusedWithItsCode) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><script>alert(1)</script></svg>)";
  Json stored = put_picture(svg);
  EXPECT_EQ(stored["type"], "image/svg+xml");
  EXPECT_EQ(stored["width"], 30);
  EXPECT_EQ(stored["height"], 20);
  auto served = client().Get("/api/media/" + stored["src"].get<std::string>().substr(6));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->get_header_value("Content-Security-Policy"), "sandbox");

  struct Case {
    std::string what, bytes;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"text", "hello", 400, "not-image"},
      {"NUL bytes", std::string(1000, '\0'), 400, "not-image"},
      {"nothing", "", 400, "not-image"},
      {"a PNG cut after its signature", kRed.substr(0, 8), 400, "not-image"},
      {"an SVG declaring entities", "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaa\">]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\">&a;</svg>", 400, "not-image"},
      {"a PNG of 20000 x 20000 pixels", png_declaring(20000), 413, "too-large"},
  };
  for (const auto& c : cases) {
    Json refused = put_picture(c.bytes, c.status);
    EXPECT_EQ(refused["code"], c.code) << c.what;
    EXPECT_TRUE(refused["error"].is_string() && !refused["error"].get<std::string>().empty()) << c.what;
  }
  EXPECT_EQ(put_picture("hello", 400)["error"], "This file is not a picture: Vorel places PNG, JPEG, GIF, WebP and SVG images.");
  // Only the SVG went in.
  EXPECT_EQ(files_in(media_dir()).size(), 1u);

  // Over 32 MiB is refused, whatever the bytes.
  std::string over = kRed;
  over.resize((32u << 20) + 1, '\0');
  EXPECT_EQ(put_picture(over, 413), (Json{{"error", "This image is larger than 32 MiB, the most a design can use."}, {"code", "too-large"}}));
  // A body of exactly 32 MiB is read and judged.
  std::string largest = kRed;
  largest.resize(32u << 20, '\0');
  EXPECT_EQ(put_picture(largest, 201)["bytes"], 32u << 20);
  // Other routes keep their own, smaller limit, and the connection goes on after it.
  httplib::Client kept = client();
  kept.set_keep_alive(true);
  for (const char* path : {"/api/designs", "/api/media/asset", "/api/media/photo"}) {
    auto refused = kept.Post(path, std::string(9u << 20, ' '), "application/json");
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 413) << path;
    EXPECT_EQ(refused->body, R"({"error":"the request body is larger than 8 MiB"})") << path;
  }
  EXPECT_EQ(kept.Get("/health")->status, 200);
  const std::string log = test::read_text(data_ / "engine-access.log");
  EXPECT_NE(log.find("/api/media/photo"), std::string::npos);
  EXPECT_EQ(log.find("oversized"), std::string::npos);

  struct Lookup {
    std::string path;
    int status;
  };
  for (const auto& [path, status] : std::vector<Lookup>{{"/api/media/" + sha256_hex("x") + ".png", 404},
                                                         {"/api/media/" + sha256_hex(kRed) + ".PNG", 404},
                                                         {"/api/media/..%2f..%2fengine.lock", 404},
                                                         {"/api/media/x", 404}}) {
    auto looked = client().Get(path);
    ASSERT_TRUE(looked) << path;
    EXPECT_EQ(looked->status, status) << path;
  }

  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  test::write_text(assets / "notes.png", "not a picture at all");
  EXPECT_EQ(api("POST", "/api/media/asset", 404, Json({{"path", "red.png"}}).dump())["code"], "missing");  // no folder set
  api("PUT", "/api/settings", 200, Json({{"assetsFolder", assets.string()}}).dump());
  EXPECT_EQ(api("POST", "/api/media/asset", 403, Json({{"path", "../data/engine.lock"}}).dump())["code"], "refused");
  api("POST", "/api/media/asset", 404, Json({{"path", "nothing.png"}}).dump());
  api("POST", "/api/media/asset", 404, Json({{"path", "notes.png"}}).dump());
  api("POST", "/api/media/asset", 400, "{\"path\": 7}");
  api("POST", "/api/media/asset", 400, "not json");
}

TEST_F(MediaTest, ManyPutsAtOnceEachGetAWholeCopyOrAreToldToTryAgain) {
  constexpr int kPuts = 24;
  std::vector<std::string> pictures(kPuts, kRed);
  std::vector<int> statuses(kPuts, 0);
  std::vector<Json> answers(kPuts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPuts; ++i) {
    pictures[i].resize(8u << 20, static_cast<char>('a' + i));
    threads.emplace_back([&, i] {
      auto answer = client().Post("/api/media", pictures[i], "application/octet-stream");
      if (!answer) return;
      statuses[i] = answer->status;
      answers[i] = Json::parse(answer->body, nullptr, false);
    });
  }
  for (auto& thread : threads) thread.join();
  int stored = 0;
  for (int i = 0; i < kPuts; ++i) {
    if (statuses[i] == 201) {
      ++stored;
      EXPECT_EQ(answers[i]["src"], "media:" + sha256_hex(pictures[i]) + ".png");
      EXPECT_EQ(test::read_text(media_dir() / (sha256_hex(pictures[i]) + ".png")), pictures[i]);
    } else {
      EXPECT_EQ(statuses[i], 503) << i;
      EXPECT_EQ(answers[i]["code"], "busy") << i;
    }
  }
  EXPECT_GT(stored, 0);
  EXPECT_EQ(files_in(media_dir()).size(), static_cast<std::size_t>(stored));
  EXPECT_EQ(client().Get("/health")->status, 200);
}

TEST_F(MediaTest, ACopyChangedOnDiskIsNeitherServedNorDrawnUntilItIsPutAgain) {
  const std::string src = put_picture(kRed)["src"];
  const fs::path file = media_dir() / src.substr(6);
  const std::string id = design_showing(src);
  ASSERT_EQ(middle_of(id), 0xff0000u);
  // Other bytes under the red picture's name, a moment later (so its time differs too).
  std::this_thread::sleep_for(20ms);
  test::write_text(file, kBlue);
  EXPECT_EQ(client().Get("/api/media/" + src.substr(6))->status, 404);
  auto middle = middle_of(id);
  EXPECT_NE(middle, 0xff0000u);
  EXPECT_NE(middle, 0x0000ffu);
  EXPECT_FALSE(fs::exists(file));
  // The page places it again: the copy is whole once more.
  EXPECT_EQ(put_picture(kRed)["src"], src);
  EXPECT_EQ(test::read_text(file), kRed);
  EXPECT_EQ(client().Get("/api/media/" + src.substr(6))->body, kRed);
  EXPECT_EQ(middle_of(id), 0xff0000u);
  // A put over a changed copy mends it without a read first.
  std::this_thread::sleep_for(20ms);
  test::write_text(file, kBlue);
  EXPECT_EQ(put_picture(kRed)["src"], src);
  EXPECT_EQ(test::read_text(file), kRed);
}

// The store in this process, on a data folder of its own.
class MediaStoreTest : public ::testing::Test {
 protected:
  Json batch(const std::vector<Json>& ops) { return {{"client", "test"}, {"ops", Json(ops)}}; }
  std::string design_showing(const std::vector<std::string>& srcs) {
    auto design = designs_.create({"Poster", 400, 400});
    EXPECT_TRUE(design);
    std::vector<Json> ops;
    for (const auto& src : srcs) ops.push_back(image_at(src));
    auto parsed = vorel::engine_program::parse_change_batch(batch(ops));
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    auto changed = designs_.change((*design)["id"].get<std::string>(), *parsed);
    EXPECT_TRUE(changed) << (changed ? "" : changed.error().message);
    return (*design)["id"];
  }
  std::string put(const std::string& bytes) {
    auto stored = designs_.media().put(bytes);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
    return stored ? stored->name : "";
  }

  test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  DesignStore designs_{data_ / "designs"};
};

TEST_F(MediaStoreTest, ACopyGoesOnceNoDesignNorTrashEntryNamesItAndItsGraceIsOver) {
  designs_.media().set_grace(0ms);
  const std::string red = put(kRed), blue = put(kBlue), stray = put(solid_png(4, 4, 0x00ff00));
  const std::string first = design_showing({"media:" + red, "media:" + blue}), second = design_showing({"media:" + red});
  // Sweeping with every design in place removes only the copy that none shows.
  EXPECT_EQ(designs_.sweep_media(), 1u);
  EXPECT_FALSE(fs::exists(data_ / "media" / stray));

  ASSERT_TRUE(designs_.remove(first));
  ASSERT_TRUE(designs_.remove(second));
  // In the trash they still hold their pictures: they can be restored.
  EXPECT_EQ(designs_.sweep_media(), 0u);
  ASSERT_TRUE(designs_.remove_from_trash(first));
  EXPECT_FALSE(fs::exists(data_ / "media" / blue));
  EXPECT_TRUE(fs::exists(data_ / "media" / red));
  // The second goes when the trash empties by age.
  for (const auto& entry : files_in(data_ / "trash"))
    fs::rename(entry, data_ / "trash" / (second + ".1000.json"));
  EXPECT_EQ(designs_.empty_expired_trash(vorel::engine_program::now_ms()), 1u);
  EXPECT_FALSE(fs::exists(data_ / "media" / red));

  // Within the grace period, a copy no design shows yet stays: an upload not placed yet.
  designs_.media().set_grace(1h);
  const std::string fresh = put(kRed);
  EXPECT_EQ(designs_.sweep_media(), 0u);
  EXPECT_TRUE(fs::exists(data_ / "media" / fresh));
  // Put again, an old copy is dated anew: the grace starts over.
  fs::last_write_time(data_ / "media" / fresh, fs::file_time_type::clock::now() - 2h);
  EXPECT_EQ(put(kRed), fresh);
  EXPECT_EQ(designs_.sweep_media(), 0u);
  fs::last_write_time(data_ / "media" / fresh, fs::file_time_type::clock::now() - 2h);
  EXPECT_EQ(designs_.sweep_media(), 1u);

  // A design that spells its source with escapes still counts.
  designs_.media().set_grace(0ms);
  const std::string kept = put(kBlue);
  std::string escaped = "{\"elements\":[{\"src\":\"\\u006dedia:" + kept + "\"}]}";
  test::write_text(data_ / "designs" / "hand-made.json", escaped);
  EXPECT_EQ(designs_.sweep_media(), 0u);
  EXPECT_TRUE(fs::exists(data_ / "media" / kept));
}

TEST_F(MediaStoreTest, AWriterKilledAtAnyMomentLeavesNoPartialCopy) {
  MediaStore store(data_ / "media");
  // Pictures of 24 MiB, each different from the last.
  std::string bytes = kRed;
  bytes.resize(24u << 20, 'x');
  auto next_picture = [&bytes](int n) {
    bytes[bytes.size() - 1] = static_cast<char>(n);
    bytes[bytes.size() / 2] = static_cast<char>(n >> 8);
    bytes[bytes.size() / 3] = static_cast<char>(n >> 16);
  };
  // How long one put takes here, so that the kills fall all over it.
  const auto started = std::chrono::steady_clock::now();
  MediaStore scratch(dir_ / "scratch");
  ASSERT_TRUE(scratch.put(bytes));
  const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(20270104);
  bool killed_mid_write = false;
  for (int round = 0; round < 16; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = round << 12;; ++n) {
        next_picture(n);
        (void)store.put(bytes);
      }
    }
    std::this_thread::sleep_for(std::uniform_int_distribution<std::int64_t>(cycle.count() / 2, cycle.count() * 3)(random) * 1us);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto& file : files_in(data_ / "media")) {
      const std::string name = file.filename().native();
      if (!vorel::engine_program::is_media_name(name)) {
        killed_mid_write = true;  // a temporary left: it was killed while it wrote
        continue;
      }
      auto stored = vorel::platform::read_regular_file(file);
      ASSERT_TRUE(stored);
      EXPECT_EQ(sha256_hex(*stored) + ".png", name) << "round " << round;
    }
  }
  EXPECT_TRUE(killed_mid_write);
  // The temporaries of the killed writers go at the next sweep; the whole copies stay (in
  // their grace).
  const auto copies = files_in(data_ / "media").size();
  ASSERT_TRUE(store.sweep({}));
  for (const auto& file : files_in(data_ / "media"))
    EXPECT_TRUE(vorel::engine_program::is_media_name(file.filename().native())) << file;
  EXPECT_LE(files_in(data_ / "media").size(), copies);
}

// The photo sites stood in for by browse_site.py, reached through its proxy and trusted by
// its own certificate only.
class PhotoSiteTest : public MediaTest {
 protected:
  void SetUp() override {
    const std::string cert = (dir_ / "site-cert.pem").string(), key = (dir_ / "site-key.pem").string();
    auto made = test::run_process(
        {test::on_path("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=unsplash.com", "-addext",
         "subjectAltName=DNS:unsplash.com,DNS:*.unsplash.com,DNS:pexels.com,DNS:*.pexels.com,DNS:pixabay.com,"
         "DNS:*.pixabay.com,DNS:example.com"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string python = test::on_path("python3"), script = (test::source_dir() / "tests/support/browse_site.py").string(),
                      out = (dir_ / "site.out").string(), log = site_log().string();
    std::vector<std::string> args = {python, script, "--cert", cert, "--key", key, "--log", log};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&site_, python.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(test::eventually([&] { return test::read_text(out).starts_with("PORT ") && test::read_text(out).ends_with("\n"); }));
    proxy_ = "127.0.0.1:" + test::read_text(out).substr(5, test::read_text(out).size() - 6);
    start({{"VOREL_TEST_PHOTO_PROXY", proxy_}, {"VOREL_TEST_PHOTO_CA", cert}});
  }
  void TearDown() override {
    if (site_ > 0) {
      kill(site_, SIGKILL);
      waitpid(site_, nullptr, 0);
    }
  }
  fs::path site_log() const { return dir_ / "site-hosts.log"; }
  Json photo(const std::string& image, int status) {
    return api("POST", "/api/media/photo", status,
               Json({{"image", image}, {"author", "Ana Lee"}, {"link", "https://unsplash.com/photos/red"}}).dump());
  }

  pid_t site_ = 0;
  std::string proxy_;
};

TEST_F(PhotoSiteTest, APhotoIsFetchedOnceStoredWithItsCreditAndDrawn) {
  Json stored = photo("https://images.unsplash.com/red.png?w=1080&fm=png", 201);
  ASSERT_TRUE(stored["src"].is_string()) << stored.dump();
  const std::string name = stored["src"].get<std::string>().substr(6);
  auto served = client().Get("/api/media/" + name);
  ASSERT_TRUE(served);
  EXPECT_EQ(sha256_hex(served->body) + ".png", name);
  EXPECT_EQ(test::png_pixel(served->body, 8, 8), 0xff0000u);
  EXPECT_EQ(stored, (Json{{"src", "media:" + name},
                          {"type", "image/png"},
                          {"width", 16},
                          {"height", 16},
                          {"bytes", served->body.size()},
                          {"author", "Ana Lee"},
                          {"link", "https://unsplash.com/photos/red"}}));
  const std::string id = design_showing(stored["src"]);
  EXPECT_EQ(middle_of(id), 0xff0000u);
  // A redirect to another photo host is followed: the same picture, the same copy.
  EXPECT_EQ(photo("https://images.pexels.com/hop", 201)["src"], stored["src"]);
  EXPECT_EQ(files_in(media_dir()).size(), 1u);
  // Drawing the design again asks no site.
  const std::string contacted = test::read_text(site_log());
  EXPECT_EQ(middle_of(id), 0xff0000u);
  EXPECT_EQ(test::read_text(site_log()), contacted);
}

TEST_F(PhotoSiteTest, AddressesOffTheHostsAndBadAnswersFailWithTheirCodes) {
  struct Case {
    std::string image;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"https://images.unsplash.com/away", 400, "refused"},        // a redirect off the hosts
      {"https://images.unsplash.com/plain", 400, "refused"},       // a redirect to http
      {"https://images.unsplash.com/loop", 502, "failed"},         // more than 3 redirects
      {"https://images.unsplash.com/huge.png", 502, "too-large"},  // no length, never ends
      {"https://cdn.pixabay.com/huge-declared.png", 502, "too-large"},
      {"https://images.pexels.com/not-image", 502, "not-image"},
      {"https://example.com/red.png", 400, "refused"},
      {"http://images.unsplash.com/red.png", 400, "refused"},
      {"https://images.unsplash.com:8443/red.png", 400, "refused"},
      {"https://someone@images.unsplash.com/red.png", 400, "refused"},
      {"https://images.unsplash.com.example.com/red.png", 400, "refused"},
      {"javascript:alert(1)", 400, "refused"},
  };
  for (const auto& c : cases) {
    Json refused = photo(c.image, c.status);
    EXPECT_EQ(refused["code"], c.code) << c.image << " " << refused.dump();
    EXPECT_TRUE(refused["error"].is_string()) << c.image;
  }
  api("POST", "/api/media/photo", 400, Json({{"image", "https://images.unsplash.com/red.png"}, {"link", "javascript:x"}}).dump());
  api("POST", "/api/media/photo", 400, Json({{"image", "https://images.unsplash.com/red.png"}, {"author", std::string(201, 'a')}}).dump());
  api("POST", "/api/media/photo", 400, Json({{"image", "https://images.unsplash.com/red.png"}, {"cookie", "x"}}).dump());
  EXPECT_TRUE(files_in(media_dir()).empty());
  // The engine asked the proxy for the photo hosts only, never for a host a redirect named.
  std::set<std::string> hosts;
  std::istringstream lines(test::read_text(site_log()));
  for (std::string line; std::getline(lines, line);) hosts.insert(line);
  EXPECT_EQ(hosts, (std::set<std::string>{"images.unsplash.com", "images.pexels.com", "cdn.pixabay.com"}));
}

#if VOREL_BROWSE_TEST_HOOKS
// The fetch in this process, with a short time for the whole of it.
TEST_F(PhotoSiteTest, ASlowSiteTimesOutAndAnUntrustedOrUnreachableOneFails) {
  using vorel::engine_program::fetch_photo;
  using Kind = vorel::engine_program::PhotoFetchError::Kind;
  const vorel::engine_program::PhotoFetchLimits quick{32u << 20, 2s, 2s};
  test::ScopedEnv proxy("VOREL_TEST_PHOTO_PROXY", proxy_.c_str());
  {
    test::ScopedEnv ca("VOREL_TEST_PHOTO_CA", (dir_ / "site-cert.pem").c_str());
    auto fetched = fetch_photo("https://images.unsplash.com/red.png", quick);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(test::png_pixel(*fetched, 0, 0), 0xff0000u);
    // A body that stalls and a head that comes a line at a time are cut off when the fetch's
    // time is up; a head that never ends, sent fast, as soon as it outgrows any real head.
    for (auto [slow_photo, kind] : {std::pair{"/slow.png", Kind::TimedOut}, {"/dribbled-head.png", Kind::TimedOut},
                                    {"/endless-head.png", Kind::Failed}}) {
      const auto started = std::chrono::steady_clock::now();
      auto slow = fetch_photo(std::string("https://images.unsplash.com") + slow_photo, quick);
      ASSERT_FALSE(slow) << slow_photo;
      EXPECT_EQ(slow.error().kind, kind) << slow_photo << ": " << slow.error().message;
      EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << slow_photo;
    }
    auto smaller = fetch_photo("https://images.unsplash.com/red.png", {64, 2s, 2s});
    ASSERT_FALSE(smaller);
    EXPECT_EQ(smaller.error().kind, Kind::TooLarge);
  }
  // Without the site's certificate, only the system's roots are trusted: it does not verify.
  auto untrusted = fetch_photo("https://images.unsplash.com/red.png", quick);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Kind::Failed) << untrusted.error().message;
  // Nothing listens at the proxy's address any more.
  kill(site_, SIGKILL);
  waitpid(site_, nullptr, 0);
  site_ = 0;
  auto offline = fetch_photo("https://images.unsplash.com/red.png", quick);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, Kind::Offline) << offline.error().message;
}
#endif

}  // namespace
