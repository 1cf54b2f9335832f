// Who the engine answers: its own user's token or the page session, and nobody else on the
// machine. Another local user is played by uid 65534 (setpriv), over real sockets against the
// real engine; ranges and the page's own security policy are checked here as well.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "config/page_session.h"
#include "engine_process.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using vorel::test::EngineProcess;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::write_text;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

struct Answer {
  int status = 0;
  std::string body;
};

class EngineAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another user must be able to reach nothing but the socket: the data folder stays the
    // owner's (0700 under the temporary folder).
    fs::create_directories(data_);
    fs::permissions(dir_.path(), fs::perms::owner_all);
    engine_.emplace(std::map<std::string, std::string>{
        {"PORT", "0"}, {"VOREL_DATA", data_.string()}, {"VOREL_MCP_TOKEN", kToken},
        {"VOREL_WEB_DIST", (vorel::test::resources_dir() / "web").string()}});
    port_ = engine_->ready_port();
  }

  httplib::Client owner() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    c.set_bearer_token_auth(kToken);
    return c;
  }

  Json owner_json(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    if (!body.is_null()) {
      request.body = body.dump();
      request.set_header("Content-Type", "application/json");
    }
    auto answer = owner().send(request);
    EXPECT_TRUE(answer) << method << " " << path;
    if (!answer) return nullptr;
    EXPECT_LT(answer->status, 300) << method << " " << path << " -> " << answer->body;
    return Json::parse(answer->body, nullptr, false);
  }

  // A request made by another local user with curl; `headers` as curl's -H takes them.
  Answer as_other_user(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::vector<std::string>& headers = {}) {
    std::vector<std::string> argv = {vorel::test::on_path("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     "curl", "-sS", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}",
                                     "-X", method};
    for (const auto& header : headers) argv.insert(argv.end(), {"-H", header});
    if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    auto run = run_process(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto last = run.out.rfind('\n');
    if (last == std::string::npos) return {};
    return {std::atoi(run.out.c_str() + last + 1), run.out.substr(0, last)};
  }

  vorel::test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  std::optional<EngineProcess> engine_;
  std::uint16_t port_ = 0;
};

TEST_F(EngineAccess, AnotherLocalUserGetsNothingWithoutTheTokenOrTheSession) {
  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  write_text(assets / "photo.png", kPng + "PIXELS");
  owner_json("PUT", "/api/settings", {{"assetsFolder", assets.string()}, {"autoUpdate", true}});
  const std::string id = owner_json("POST", "/api/designs", {{"name", "Private poster"}, {"width", 800}, {"height", 600}})["id"];
  const Json before = owner_json("GET", "/api/designs/" + id);
  const std::string settings_before = read_text(data_ / "settings.json");

  // The socket itself is open to everyone: without this the refusals below would prove nothing.
  EXPECT_EQ(as_other_user("GET", "/health").status, 200);

  const std::string design = "/api/designs/" + id;
  const Json batch = {{"client", "x"}, {"ops", {{{"op", "add"}, {"element", {{"type", "rect"}}}}}}};
  struct Route {
    std::string method, path, body;
  };
  const std::vector<Route> routes = {
      {"GET", "/api/settings", ""},
      {"PUT", "/api/settings", R"({"autoUpdate":false})"},
      {"POST", "/api/settings", R"({"assetsFolder":"/"})"},
      {"GET", "/api/designs", ""},
      {"POST", "/api/designs", R"({"name":"Theirs","width":10,"height":10})"},
      {"GET", design, ""},
      {"DELETE", design, ""},
      {"POST", design + "/elements", R"({"type":"image","src":"asset:photo.png"})"},
      {"POST", design + "/changes", batch.dump()},
      {"POST", design + "/duplicate", ""},
      {"GET", design + "/events", ""},
      {"GET", design + "/render.svg", ""},
      {"GET", design + "/render.png", ""},
      {"GET", "/api/assets", ""},
      {"GET", "/api/assets/photo.png", ""},
      {"GET", "/api/photos?q=cat", ""},
      {"GET", "/api/photos/status", ""},
      {"GET", "/api", ""},
      {"GET", "/api/unknown", ""},
  };
  // No credential, a wrong one, the token itself as a cookie (cookies ignore ports and would
  // leak it), and the right session twice (only a page of another site could add a second).
  const std::string session = std::string(vorel::config::kPageSessionCookie) + "=" + vorel::config::page_session_value(kToken);
  const std::vector<std::vector<std::string>> credentials = {
      {},
      {"Authorization: Bearer wrong"},
      {"Authorization: Bearer " + kToken + "0"},
      {"Cookie: vorel_session=" + kToken},
      {"Cookie: " + session + "; " + session},
      {"Authorization: Bearer wrong", "Cookie: " + session},
  };
  for (const auto& route : routes)
    for (const auto& headers : credentials) {
      SCOPED_TRACE(route.method + " " + route.path + " with " + (headers.empty() ? "nothing" : headers.front()));
      const Answer answer = as_other_user(route.method, route.path, route.body, headers);
      EXPECT_EQ(answer.status, 401) << answer.body;
      EXPECT_TRUE(Json::parse(answer.body, nullptr, false)["error"].is_string()) << answer.body;
      EXPECT_EQ(answer.body.find("Private poster"), std::string::npos);
    }

  // The app's pages say where to open them and show nothing of the user's.
  for (const std::string& page : std::vector<std::string>{"/", "/org/local/library", "/org/local/editor/" + id}) {
    const Answer answer = as_other_user("GET", page);
    EXPECT_EQ(answer.status, 401) << page;
    EXPECT_NE(answer.body.find("Open Vorel"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("Private poster"), std::string::npos);
  }
  // The interface's own files hold nothing of the user's and are served to anyone.
  EXPECT_EQ(as_other_user("GET", "/app.js").status, 200);

  // Nothing changed.
  EXPECT_EQ(read_text(data_ / "settings.json"), settings_before);
  EXPECT_EQ(owner_json("GET", "/api/designs/" + id), before);
  EXPECT_EQ(owner_json("GET", "/api/designs")["designs"].size(), 1u);
}

TEST_F(EngineAccess, ThePageSessionOpensTheApiAndTheAppPagesOfThisEngineOnly) {
  const std::string session = std::string(vorel::config::kPageSessionCookie) + "=" + vorel::config::page_session_value(kToken);
  httplib::Client page("127.0.0.1", port_);
  auto designs = page.Get("/api/designs", {{"Cookie", "theme=dark; " + session}});
  ASSERT_TRUE(designs);
  EXPECT_EQ(designs->status, 200) << designs->body;
  // The session of another engine's token is not this one's.
  const std::string other = std::string(vorel::config::kPageSessionCookie) + "=" +
                            vorel::config::page_session_value(std::string(64, 'f'));
  EXPECT_EQ(page.Get("/api/designs", {{"Cookie", other}})->status, 401);
  EXPECT_EQ(page.Get("/api/designs")->get_header_value("WWW-Authenticate"), "Bearer");

  auto index = page.Get("/org/local/library", {{"Cookie", session}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("/app.js"), std::string::npos);
  // Scripts and connections only from this engine, no inline script, never in a frame.
  const std::string policy = index->get_header_value("Content-Security-Policy");
  for (const std::string part : {"script-src 'self';", "connect-src 'self';", "object-src 'none';",
                                 "frame-ancestors 'none'", "img-src 'self' data: blob: "})
    EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  const auto scripts = policy.find("script-src");
  ASSERT_NE(scripts, std::string::npos) << policy;
  EXPECT_EQ(policy.substr(scripts, policy.find(';', scripts) - scripts), "script-src 'self'");

  // The interface's other files may be framed by its own pages, by nobody else.
  auto script = page.Get("/app.js");
  EXPECT_NE(script->get_header_value("Content-Security-Policy").find("frame-ancestors 'self'"), std::string::npos);

  // The token alone opens the API, but /mcp never takes the page's session.
  EXPECT_EQ(owner().Get("/api/designs")->status, 200);
  auto mcp = page.Post("/mcp", {{"Cookie", session}}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  EXPECT_EQ(mcp->status, 401);
}

TEST_F(EngineAccess, AssetsComeOnlyAsImagesFromAFolderThatMayHoldThem) {
  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  write_text(assets / "photo.png", kPng + "PIXELS");
  write_text(assets / "notes.png", "just text, named as an image");
  write_text(data_ / "settings.json", Json({{"token", kToken}}).dump());
  fs::copy_file(data_ / "settings.json", assets / "settings.png");
  ASSERT_EQ(mkfifo((assets / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink(data_ / "settings.json", assets / "settings-link.png");
  fs::create_directories(data_ / "inside");

  // Folders that may not hold assets: the whole disk, the data folder and what lies in it
  // (directly or through a link), and things that are not folders.
  fs::create_directory_symlink(data_, dir_ / "data-link");
  for (const fs::path& folder : {fs::path("/"), data_, data_ / "inside", dir_ / "data-link", dir_ / "missing",
                                 assets / "photo.png"}) {
    auto refused = owner().Put("/api/settings", Json({{"assetsFolder", folder.string()}}).dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << folder << " " << refused->body;
  }
  // One written into settings.json by hand is not used either.
  write_text(data_ / "settings.json", Json({{"token", kToken}, {"assetsFolder", "/"}}).dump());
  EXPECT_EQ(Json::parse(owner().Get("/api/assets")->body)["folder"], nullptr);
  EXPECT_EQ(owner().Get("/api/assets/etc/hostname")->status, 404);

  owner_json("PUT", "/api/settings", {{"assetsFolder", assets.string()}});
  // Only the image is listed, and only it is served, by what its bytes are.
  const Json listed = owner_json("GET", "/api/assets");
  ASSERT_EQ(listed["images"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["images"][0]["path"], "photo.png");
  struct Case {
    std::string path;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"photo.png", 200}, {"notes.png", 404}, {"settings.png", 404},
                                         {"fifo.png", 404}, {"settings-link.png", 403}}) {
    SCOPED_TRACE(c.path);
    auto answer = owner().Get("/api/assets/" + c.path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    EXPECT_EQ(answer->body.find(kToken), std::string::npos);
  }
  EXPECT_EQ(owner().Get("/api/assets/photo.png")->get_header_value("Content-Type"), "image/png");
}

// The peak memory of a process, in bytes.
std::size_t peak_memory(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

TEST_F(EngineAccess, ManyRangesInOneRequestCostNoMoreThanTheFile) {
  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  constexpr std::size_t kSize = 8u << 20;
  {
    std::string bytes = kPng;
    bytes.resize(kSize, 'p');
    write_text(assets / "large.png", bytes);
  }
  owner_json("PUT", "/api/settings", {{"assetsFolder", assets.string()}});
  auto whole = owner().Get("/api/assets/large.png");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->body.size(), kSize);
  const std::size_t after_one = peak_memory(engine_->pid());

  std::string ranges = "bytes=0-" + std::to_string(kSize - 1);
  for (int i = 1; i < 300; ++i) ranges += ",0-" + std::to_string(kSize - 1);
  auto many = owner().Get("/api/assets/large.png", {{"Range", ranges}});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 416);
  EXPECT_LT(many->body.size(), 1000u);
  EXPECT_LT(peak_memory(engine_->pid()), after_one + kSize) << "before: " << after_one;

  // One range is what a media element or a resumed download asks for: it is served.
  auto one = owner().Get("/api/assets/large.png", {{"Range", "bytes=8-15"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->body, kPng.substr(8, 8));
}

}  // namespace
