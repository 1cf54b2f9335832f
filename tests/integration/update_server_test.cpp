// vorel-update-server, run as developers run it: a release laid out by `vorel-release
// publish` (from files made by the zstd and tar tools) fetched by the shell's own update
// code; raw requests for its files and paths that try to leave the folder; the push stream
// read off a plain socket.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <thread>

#include "ota/driver/digest.h"
#include "ota/driver/download.h"
#include "ota/manifest/pinned_keys.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace driver = vorel::ota::driver;
namespace manifest = vorel::ota::manifest;
using namespace std::chrono_literals;
using vorel::test::on_path;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;

const std::string kServer = VOREL_TEST_UPDATE_SERVER;
const std::string kTool = VOREL_TEST_RELEASE_TOOL;

void run_ok(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

// The server as a child process on a port of the system's choosing, ended by closing its
// standard input (--exit-on-eof); its request log is collected from standard error.
class ServerProcess {
 public:
  explicit ServerProcess(const fs::path& folder, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--port", "0", "--exit-on-eof", folder.string()});
    auto child = vorel::platform::Child::spawn({kServer, options, {}, std::nullopt});
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    log_reader_ = std::thread([this] {
      std::array<std::byte, 4096> buffer;
      while (true) {
        auto got = child_.stderr_pipe.read_some(buffer);
        if (!got || *got == 0) return;
        std::lock_guard lock(mutex_);
        log_.append(reinterpret_cast<const char*>(buffer.data()), *got);
      }
    });
    std::string line;
    std::array<std::byte, 256> buffer;
    while (line.find('\n') == std::string::npos) {
      auto got = child_.stdout_pipe.read_some(buffer);
      if (!got || *got == 0) break;
      line.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    const std::string head = "vorel-update-server listening on http://127.0.0.1:";
    if (!line.starts_with(head)) {
      child_.kill();
      child_.wait();
      log_reader_.join();
      throw std::runtime_error("no listening line: " + line + log_);
    }
    port_ = static_cast<uint16_t>(std::stoi(line.substr(head.size())));
    EXPECT_EQ(line, head + std::to_string(port_) + "\n");
  }
  ~ServerProcess() { finish(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  long pid() const { return child_.pid(); }
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30);
    return client;
  }

  // Closes standard input and waits for the exit (killed after 10 s): its exit status, or
  // -1 for a server that had to be killed.
  int finish() {
    if (status_) return *status_;
    child_.stdin_pipe.close();
    auto until = std::chrono::steady_clock::now() + 10s;
    std::optional<vorel::platform::ExitStatus> exit;
    while (!(exit = child_.try_wait()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    if (!exit) {
      child_.kill();
      child_.wait();
    }
    log_reader_.join();
    status_ = exit && !exit->signaled ? exit->code : -1;
    return *status_;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  vorel::platform::Child child_;
  std::thread log_reader_;
  std::mutex mutex_;
  std::string log_;
  uint16_t port_ = 0;
  std::optional<int> status_;
};

// A request written as it stands (no client tidies its path) on a connection of its own.
class RawRequest {
 public:
  RawRequest(uint16_t port, const std::string& target, const std::string& headers = "") {
    auto stream = vorel::platform::TcpStream::connect_loopback(port, 2s);
    if (!stream) throw std::runtime_error(stream.error());
    stream_ = std::move(*stream);
    (void)stream_.set_timeouts(200ms, 2s);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                          "Connection: close\r\n\r\n";
    auto bytes = std::as_bytes(std::span(request));
    while (!bytes.empty()) {
      auto sent = stream_.send_some(bytes);
      if (!sent) throw std::runtime_error(sent.error());
      bytes = bytes.subspan(*sent);
    }
  }

  // Reads until `text` has arrived (true), the server closes (false) or 10 s pass (false).
  bool wait_for(std::string_view text) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (received_.find(text, seen_) == std::string::npos) {
      if (closed_ || std::chrono::steady_clock::now() > until) return false;
      read_some();
    }
    seen_ = received_.find(text, seen_) + text.size();
    return true;
  }
  // Everything until the server closes the connection.
  const std::string& all() {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!closed_ && std::chrono::steady_clock::now() < until) read_some();
    return received_;
  }
  int status() {
    wait_for("\r\n");
    return received_.starts_with("HTTP/1.1 ") ? std::stoi(received_.substr(9, 3)) : -1;
  }
  bool closed() const { return closed_; }
  void close() { stream_.close(); }

 private:
  void read_some() {
    std::array<std::byte, 4096> buffer;
    auto got = stream_.receive_some(buffer);
    if (got && *got == 0) closed_ = true;
    if (got) received_.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }

  vorel::platform::TcpStream stream_;
  std::string received_;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

}  // namespace

TEST(UpdateServer, APublishedReleaseIsFetchedAsShellsFetchIt) {
  TempDir dir;
  const fs::path in = dir / "in", release = dir / "release";
  fs::create_directories(in / "site" / "dist");
  fs::create_directories(release);
  const std::string old_engine = random_bytes(400000, 1);
  const std::string new_engine = old_engine.substr(0, 150000) + "a new part" + old_engine.substr(160000);
  write_text(in / "engine-1.3.2", old_engine);
  write_text(in / "engine-1.4.0", new_engine);
  write_text(in / "site" / "dist" / "index.html", "<!doctype html><title>1.4.0</title>");
  run_ok({on_path("zstd"), "-q", (in / "engine-1.4.0").string(), "-o", (in / "engine-1.4.0.zst").string()});
  run_ok({kTool, "patch", (in / "engine-1.3.2").string(), (in / "engine-1.4.0").string(),
          (in / "engine-1.3.2-1.4.0.patch").string()});
  run_ok({"/bin/sh", "-ec", "cd '" + in.string() + "' && tar -cf web.tar -C site dist && zstd -q --rm web.tar -o 'web 1.4.0.tar.zst'"});
  const std::string web_archive = read_text(in / "web 1.4.0.tar.zst");
  // Given values stay as they are: an address elsewhere with its digest, a digest in capitals.
  const std::string elsewhere = "https://mirror.example/engine-1.0.0-1.4.0.patch";
  std::string web_digest = driver::sha256_hex(web_archive);
  for (char& c : web_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(in / "manifest.json", R"({"version": "1.4.0", "asset": "linux-x64",
    "engine": {"version": "1.4.0", "minShell": "0.1.5", "url": "engine-1.4.0.zst",
               "patches": [{"from": "1.3.2", "url": "engine-1.3.2-1.4.0.patch"},
                           {"from": "1.0.0", "url": ")" + elsewhere + R"(", "sha256": ")" +
                                std::string(64, 'e') + R"(", "size": 7}]},
    "web": {"version": "1.4.0", "minEngine": "1.4.0", "url": "web 1.4.0.tar.zst", "sha256": ")" +
                                web_digest + R"(", "size": 0}})");

  ServerProcess server(release);
  driver::HttpsFetcher fetcher;
  auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text());
  ASSERT_TRUE(keys.has_value()) << keys.error();
  auto nothing = driver::fetch_manifest(fetcher, server.base(), "linux-x64", *keys);
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_FALSE(nothing->has_value()) << "an empty folder publishes no release";

  auto published = run_process({kTool, "publish", (vorel::test::source_dir() / "tests/fixtures/keys/primary.key").string(),
                                (in / "manifest.json").string(), release.string(), "--base", server.base() + "/"});
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.err, "");
  EXPECT_NE(published.out.find("wrote " + (release / "api/update/linux-x64.json").string() +
                               ": release 1.4.0 for linux-x64, signed\n"),
            std::string::npos)
      << published.out;

  auto fetched = driver::fetch_manifest(fetcher, server.base(), "linux-x64", *keys);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_TRUE(fetched->has_value());
  const manifest::Manifest& release_manifest = **fetched;
  ASSERT_TRUE(release_manifest.engine && release_manifest.web);
  const auto& engine = *release_manifest.engine;
  const auto& web = *release_manifest.web;
  // The engine's digest is the executable's, its size the download's.
  EXPECT_EQ(engine.url, server.base() + "/files/engine-1.4.0.zst");
  EXPECT_EQ(engine.sha256, driver::sha256_hex(new_engine));
  EXPECT_EQ(engine.size, fs::file_size(in / "engine-1.4.0.zst"));
  ASSERT_EQ(engine.patches.size(), 2u);
  EXPECT_EQ(engine.patches[0].url, server.base() + "/files/engine-1.3.2-1.4.0.patch");
  EXPECT_EQ(engine.patches[0].sha256, driver::sha256_hex(read_text(in / "engine-1.3.2-1.4.0.patch")));
  EXPECT_EQ(engine.patches[0].size, fs::file_size(in / "engine-1.3.2-1.4.0.patch"));
  EXPECT_EQ(engine.patches[1], (manifest::Patch{"1.0.0", elsewhere, std::string(64, 'e'), 7}));
  EXPECT_EQ(web.url, server.base() + "/files/web%201.4.0.tar.zst");
  EXPECT_EQ(web.sha256, web_digest);
  EXPECT_EQ(web.size, web_archive.size());

  // Every payload, as the shell obtains it: in full, by patch from the installed engine.
  std::vector<std::string> log;
  auto record = [&log](const std::string& line) { log.push_back(line); };
  auto full = driver::fetch_layer(fetcher, {engine.url, engine.sha256, engine.patches, true}, std::nullopt, record);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_TRUE(full->bytes == new_engine);
  EXPECT_EQ(driver::delivery_text(full->delivery), "Full { bytes: " + std::to_string(engine.size) + " }");
  auto patched = driver::fetch_layer(fetcher, {engine.url, engine.sha256, engine.patches, true},
                                     driver::InstalledBase{"1.3.2", old_engine}, record);
  ASSERT_TRUE(patched.has_value()) << patched.error();
  EXPECT_TRUE(patched->bytes == new_engine);
  EXPECT_TRUE(std::holds_alternative<driver::PatchDelivery>(patched->delivery));
  auto web_payload = driver::fetch_layer(fetcher, {web.url, web.sha256, {}, false}, std::nullopt, record);
  ASSERT_TRUE(web_payload.has_value()) << web_payload.error();
  EXPECT_TRUE(web_payload->bytes == web_archive);
  EXPECT_EQ(log, std::vector<std::string>{});

  // And the archive that came over the wire stages as shells stage it.
  write_text(dir / "fetched.tar.zst", web_payload->bytes);
  vorel::test::RunOptions in_dir;
  in_dir.env["TMPDIR"] = dir.path().string();
  auto staged = run_process({kTool, "check", "web", (dir / "fetched.tar.zst").string(), web.sha256, web.version}, in_dir);
  EXPECT_EQ(staged.status, 0) << staged.err;

  EXPECT_EQ(server.finish(), 0);
  EXPECT_NE(server.log().find("127.0.0.1 GET /api/update/linux-x64.json 404\n"), std::string::npos) << server.log();
  EXPECT_NE(server.log().find("127.0.0.1 GET /api/update/linux-x64.json 200\n"), std::string::npos) << server.log();
}

TEST(UpdateServer, ServesOnlyTheFilesOfItsFolder) {
  TempDir dir;
  const fs::path release = dir / "release";
  fs::create_directories(release / "api" / "update");
  fs::create_directories(release / "files");
  write_text(dir / "outside.txt", "not to be served");
  write_text(release / "api/update/linux-x64.json", "{\"envelope\": 1}");
  const std::string payload = random_bytes(3'000'000, 4);
  write_text(release / "files/a.bin", payload);
  fs::create_symlink("../../outside.txt", release / "files/out-link");
  fs::create_symlink("a.bin", release / "files/in-link");

  ServerProcess server(release);
  struct Case {
    std::string target;
    int status;
  };
  for (const auto& [target, status] : std::vector<Case>{
           {"/api/update/linux-x64.json", 200},
           {"/api/update/win-x64.json", 404},
           {"/files/in-link", 200},
           {"/files/missing", 404},
           {"/files", 404},
           {"/files/out-link", 404},
           {"/files/../../outside.txt", 400},
           {"/files/%2e%2e/%2E%2E/outside.txt", 400},
           {"/files/..%2f..%2foutside.txt", 400},
           {"/files/a.bin%00.json", 400},
           {"/files/.%5c..%5c..%5coutside.txt", 400},
           {"//outside.txt", 400},
       }) {
    RawRequest request(server.port(), target);
    EXPECT_EQ(request.status(), status) << target;
    EXPECT_EQ(request.all().find("not to be served"), std::string::npos) << target;
  }

  auto manifest = server.client().Get("/api/update/linux-x64.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(manifest->body, "{\"envelope\": 1}");
  auto file = server.client().Get("/files/a.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_TRUE(file->body == payload);
  auto part = server.client().Get("/files/a.bin", {{"Range", "bytes=2999990-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, payload.substr(2999990));

  EXPECT_EQ(server.finish(), 0);
  EXPECT_NE(server.log().find("127.0.0.1 GET /files/out-link 404\n"), std::string::npos) << server.log();
}

TEST(UpdateServer, ThePushStreamCarriesNoticesUntilDropped) {
  TempDir dir;
  ServerProcess server(dir.path(), {"--keep-alive", "1"});
  // Headers that a client with compression on sends: the notices must still come at once.
  const std::string stream_target = "/api/update/stream?asset=linux-x64&v=0.1.5";
  const std::string stream_headers = "Accept: text/event-stream\r\nAccept-Encoding: gzip, deflate, br\r\n";
  RawRequest first(server.port(), stream_target, stream_headers);
  RawRequest second(server.port(), stream_target, stream_headers);
  for (auto* stream : {&first, &second}) {
    ASSERT_EQ(stream->status(), 200);
    ASSERT_TRUE(stream->wait_for("Content-Type: text/event-stream\r\n"));
    ASSERT_TRUE(stream->wait_for(": ok\n"));
  }

  auto client = server.client();
  auto sent = client.Post("/api/update/notify", "release 1.4.0", "text/plain");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "sent to 2 open streams\n");
  for (auto* stream : {&first, &second}) EXPECT_TRUE(stream->wait_for("data: release 1.4.0\n\n"));

  // A notice is one line.
  for (const std::string& bad : {std::string("one\ntwo"), std::string("one\rtwo"), std::string("one\0two", 7)}) {
    auto refused = client.Post("/api/update/notify", bad, "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  // Silence is broken by the keep-alive comment.
  ASSERT_TRUE(first.wait_for(": ok\n"));
  ASSERT_TRUE(first.wait_for(": ok\n"));
  second.close();

  // The client that went away stops counting as an open stream.
  std::string answer;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    auto again = client.Post("/api/update/notify", "release 1.4.1", "text/plain");
    ASSERT_TRUE(again);
    answer = again->body;
    if (answer == "sent to 1 open streams\n") break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(answer, "sent to 1 open streams\n");

  auto dropped = client.Post("/api/update/drop", "", "text/plain");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->body, "dropped 1 open streams\n");
  const std::string& ended = first.all();
  EXPECT_TRUE(first.closed());
  EXPECT_NE(ended.find("data: release 1.4.1\n\n"), std::string::npos) << ended;
  EXPECT_TRUE(ended.ends_with("\r\n0\r\n\r\n")) << ended;  // the body's orderly end
  EXPECT_EQ(ended.find("one"), std::string::npos) << "a refused notice went out: " << ended;

  // A reconnect is served, and a stop signal ends it in order.
  RawRequest reconnected(server.port(), stream_target, stream_headers);
  ASSERT_TRUE(reconnected.wait_for(": ok\n"));
  ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGTERM), 0);
  EXPECT_TRUE(reconnected.all().ends_with("0\r\n\r\n"));
  EXPECT_EQ(server.finish(), 0);
}

TEST(UpdateServer, OptionsAndUsage) {
  TempDir dir;
  write_text(dir / "file", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  for (const auto& [args, status, error] : std::vector<Case>{
           {{}, 2, "no release folder given"},
           {{"--keep-alive", "90", dir.path().string()}, 2, "--keep-alive takes seconds from 1 to 89"},
           {{"--port", "65536", dir.path().string()}, 2, "--port takes a number"},
           {{"--delay-ms", "x", dir.path().string()}, 2, "--delay-ms takes a number"},
           {{"--verbose", dir.path().string()}, 2, "unexpected argument --verbose"},
           {{(dir / "file").string()}, 1, "not a folder"},
       }) {
    std::vector<std::string> argv{kServer};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.status, status) << error;
    EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
  }

  // Every answer waits, for tests of slow servers.
  ServerProcess slow(dir.path(), {"--delay-ms", "400"});
  auto started = std::chrono::steady_clock::now();
  auto answer = slow.client().Get("/file");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "x");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}
