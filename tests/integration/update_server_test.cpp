// vorel-update-server, run as developers run it: a release laid out by `vorel-release
// publish` (from files made by the zstd and tar tools) fetched by the shell's own update
// code; raw requests for its files and paths that try to leave the folder; the push stream
// read off a plain socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include "ota/fetch/digest.h"
#include "ota/fetch/download.h"
#include "ota/manifest/pinned_keys.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace fetch = vorel::ota::fetch;
namespace manifest = vorel::ota::manifest;
using namespace std::chrono_literals;
using vorel::test::on_path;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;

const std::string kServer = VOREL_TEST_UPDATE_SERVER;
const std::string kTool = VOREL_TEST_RELEASE_TOOL;
const std::string kToken = "test-publisher-token";

// ASSERT_ macros return from the function they stand in, so the helper has to be void. The message
// shows argv[0] and argv[1], so a command needs at least one argument.
void run_ok(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

// The server as a child process on a port of the system's choosing, ended by closing its
// standard input (--exit-on-eof); its request log is collected from standard error.
class ServerProcess {
 public:
  // Blocks until the server has printed its first line, so base() and port() are valid as soon as
  // the object exists. The caller's options go before the shared flags, and the folder comes last.
  explicit ServerProcess(const fs::path& folder, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--port", "0", "--exit-on-eof", folder.string()});
    auto child = vorel::platform::Child::spawn({kServer, options, {}, std::nullopt});
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    // Started before the wait for the listening line: if nobody drained standard error, a server
    // that logs much could fill the pipe and block on it. The thread ends when the pipe does, or
    // at a read error.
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
    // A line may arrive in pieces, so reads are joined until a newline is there. The end of the
    // stream or an error also leaves the loop, and the check below judges what has come.
    while (line.find('\n') == std::string::npos) {
      auto got = child_.stdout_pipe.read_some(buffer);
      if (!got || *got == 0) break;
      line.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    const std::string head = "vorel-update-server listening on http://";
    const auto colon = line.rfind(':');
    if (!line.starts_with(head) || colon == std::string::npos || colon < head.size()) {
      // The destructor does not run for an object whose constructor throws, and a std::thread that
      // is still joinable ends the process when destroyed. So the child is killed and the reader
      // joined here; after the join, log_ can be read without the lock.
      child_.kill();
      child_.wait();
      log_reader_.join();
      throw std::runtime_error("no listening line: " + line + log_);
    }
    host_ = line.substr(head.size(), colon - head.size());
    port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    // stoi stops at the first character that is not a digit, so the line is put together again
    // from its parts and compared, to catch anything extra after the port.
    EXPECT_EQ(line, head + host_ + ":" + std::to_string(port_) + "\n");
  }
  ~ServerProcess() { finish(); }

  // The host of the listening line's address.
  const std::string& host() const { return host_; }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  long pid() const { return child_.pid(); }
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30);
    return client;
  }
  // A client that shows the publisher token (of a server started with --publisher-token kToken).
  httplib::Client publisher() const {
    auto client = this->client();
    client.set_bearer_token_auth(kToken);
    return client;
  }

  // Closes standard input and waits for the exit (killed after 10 s): its exit status, or
  // -1 for a server that had to be killed.
  int finish() {
    // The status is kept, so a test can call this to check it and the destructor can call it again
    // without touching a child that has already been waited for. The reader is joined before this
    // returns, so log() is complete afterwards and can be searched without polling.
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
    // A server ended by a signal gives -1 as well, so a crash cannot pass for an exit with status
    // 0.
    status_ = exit && !exit->signaled ? exit->code : -1;
    return *status_;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Whether the log holds `text` within 10 s.
  bool logs(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  vorel::platform::Child child_;
  std::thread log_reader_;
  std::mutex mutex_;
  std::string log_;
  std::string host_;
  uint16_t port_ = 0;
  std::optional<int> status_;
};

// A request written as it stands (no client tidies its path) on a connection of its own.
class RawRequest {
 public:
  // Sends the request and returns without reading, so a test can hold many open at once. The 200
  // ms receive time-out only sets how often the reading loops get back to their own deadline; it
  // does not limit how long an answer may take. `headers` goes in as it stands, so it must be
  // whole lines, each with its own line end.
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
    // The search starts at seen_, behind the last match, so asking twice for the same text waits
    // for a second occurrence, and texts must be asked for in the order in which they arrive.
    // received_ itself is kept whole for all().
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
  // Reads until the server closes the connection (or 60 s pass), keeping nothing; `count`
  // adds up the bytes as they come.
  void drain(std::atomic<std::size_t>& count) {
    std::array<std::byte, 65536> buffer;
    for (auto until = std::chrono::steady_clock::now() + 60s; !closed_ && std::chrono::steady_clock::now() < until;) {
      auto got = stream_.receive_some(buffer);
      if (got && *got == 0) closed_ = true;
      if (got) count += *got;
    }
  }
  // "HTTP/1.1 " is nine characters long, so the code is the three from offset 9; any other
  // beginning gives -1. The wait moves seen_ past the status line, so header lines can be waited
  // for next.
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
    // Only a read of 0 bytes marks the end. A time-out or another error leaves closed_ false, and
    // the callers go on until their own deadline.
    if (got && *got == 0) closed_ = true;
    if (got) received_.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }

  vorel::platform::TcpStream stream_;
  std::string received_;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

// Resident memory of a process, in KiB.
long resident_kib(long pid) {
  // stol skips the blanks after "VmRSS:" and stops before the unit, so a line "VmRSS:    5120 kB"
  // gives 5120. Without such a line the result is -1.
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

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
  // The new engine keeps bytes 0 to 149999 and 160000 to 399999 of the old one with ten new bytes
  // between them, 390010 in all, so a patch has much to copy.
  const std::string new_engine = old_engine.substr(0, 150000) + "a new part" + old_engine.substr(160000);
  write_text(in / "engine-1.3.2", old_engine);
  write_text(in / "engine-1.4.0", new_engine);
  write_text(in / "site" / "dist" / "index.html", "<!doctype html><title>1.4.0</title>");
  run_ok({on_path("zstd"), "-q", (in / "engine-1.4.0").string(), "-o", (in / "engine-1.4.0.zst").string()});
  run_ok({kTool, "patch", (in / "engine-1.3.2").string(), (in / "engine-1.4.0").string(),
          (in / "engine-1.3.2-1.4.0.patch").string()});
  // The archive's name has a space in it, which publish must turn into %20 in the address; the
  // check on web.url below looks for web%201.4.0.tar.zst.
  run_ok({"/bin/sh", "-ec", "cd '" + in.string() + "' && tar -cf web.tar -C site dist && zstd -q --rm web.tar -o 'web 1.4.0.tar.zst'"});
  const std::string web_archive = read_text(in / "web 1.4.0.tar.zst");
  // Given values stay as they are: an address elsewhere with its digest, a digest in capitals.
  const std::string elsewhere = "https://mirror.example/engine-1.0.0-1.4.0.patch";
  std::string web_digest = fetch::sha256_hex(web_archive);
  for (char& c : web_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(in / "manifest.json", R"({"version": "1.4.0", "asset": "linux-x64",
    "engine": {"version": "1.4.0", "minShell": "0.1.5", "url": "engine-1.4.0.zst",
               "patches": [{"from": "1.3.2", "url": "engine-1.3.2-1.4.0.patch"},
                           {"from": "1.0.0", "url": ")" + elsewhere + R"(", "sha256": ")" +
                                std::string(64, 'e') + R"(", "size": 7}]},
    "web": {"version": "1.4.0", "minEngine": "1.4.0", "url": "web 1.4.0.tar.zst", "sha256": ")" +
                                web_digest + R"(", "size": 0}})");

  // Started before anything is published: the port is known only once the server runs, and publish
  // needs it for --base. The same server thus answers 404 first and 200 later, which shows that it
  // finds files added after its start.
  ServerProcess server(release);
  fetch::HttpsFetcher fetcher;
  auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text());
  ASSERT_TRUE(keys.has_value()) << keys.error();
  // Two layers of result: the outer one tells whether the request worked, the inner one whether
  // there is a release. The server's 404 must come out as success without a manifest, not as an
  // error.
  auto nothing = fetch::fetch_manifest(fetcher, server.base(), "linux-x64", *keys);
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

  auto fetched = fetch::fetch_manifest(fetcher, server.base(), "linux-x64", *keys);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_TRUE(fetched->has_value());
  const manifest::Manifest& release_manifest = **fetched;
  ASSERT_TRUE(release_manifest.engine && release_manifest.web);
  const auto& engine = *release_manifest.engine;
  const auto& web = *release_manifest.web;
  // The engine's digest is the executable's, its size the download's.
  EXPECT_EQ(engine.url, server.base() + "/files/engine-1.4.0.zst");
  EXPECT_EQ(engine.sha256, fetch::sha256_hex(new_engine));
  EXPECT_EQ(engine.size, fs::file_size(in / "engine-1.4.0.zst"));
  ASSERT_EQ(engine.patches.size(), 2u);
  EXPECT_EQ(engine.patches[0].url, server.base() + "/files/engine-1.3.2-1.4.0.patch");
  EXPECT_EQ(engine.patches[0].sha256, fetch::sha256_hex(read_text(in / "engine-1.3.2-1.4.0.patch")));
  EXPECT_EQ(engine.patches[0].size, fs::file_size(in / "engine-1.3.2-1.4.0.patch"));
  EXPECT_EQ(engine.patches[1], (manifest::Patch{"1.0.0", elsewhere, std::string(64, 'e'), 7}));
  EXPECT_EQ(web.url, server.base() + "/files/web%201.4.0.tar.zst");
  EXPECT_EQ(web.sha256, web_digest);
  // The manifest gave size 0 and the archive's real size comes out, so publish fills in a 0 as it
  // does a size that is left out. The patch from 1.0.0 keeps the 7 it was given.
  EXPECT_EQ(web.size, web_archive.size());

  // Every payload, as the shell obtains it: in full, by patch from the installed engine.
  std::vector<std::string> log;
  auto record = [&log](const std::string& line) { log.push_back(line); };
  auto full = fetch::fetch_layer(fetcher, {engine.url, engine.sha256, engine.patches, true}, std::nullopt, record);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_TRUE(full->bytes == new_engine);
  EXPECT_EQ(fetch::delivery_text(full->delivery), "Full { bytes: " + std::to_string(engine.size) + " }");
  auto patched = fetch::fetch_layer(fetcher, {engine.url, engine.sha256, engine.patches, true},
                                     fetch::InstalledBase{"1.3.2", old_engine}, record);
  ASSERT_TRUE(patched.has_value()) << patched.error();
  EXPECT_TRUE(patched->bytes == new_engine);
  EXPECT_TRUE(std::holds_alternative<fetch::PatchDelivery>(patched->delivery));
  // The last field is false here and true for the engine. The engine comes back unpacked, matching
  // a digest taken over the executable, while the web layer comes back as the archive itself, with
  // its digest over the archive.
  auto web_payload = fetch::fetch_layer(fetcher, {web.url, web.sha256, {}, false}, std::nullopt, record);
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
  // A link's target is relative to the folder the link is in: from release/files,
  // ../../outside.txt is the file written above. So the 404 for out-link is due to where it leads
  // and not to a broken link; in-link stays inside and is served.
  fs::create_symlink("../../outside.txt", release / "files/out-link");
  fs::create_symlink("a.bin", release / "files/in-link");

  ServerProcess server(release);
  struct Case {
    std::string target;
    int status;
  };
  // Paths that climb with "..", plain or percent-encoded, that carry a NUL or that begin with two
  // slashes get 400. A well-formed path gets 404 when nothing is there, when it names a folder, or
  // when a link leads outside.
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
  // A keep-alive of one second lets the waits below for further comments finish well within the 10
  // s that wait_for allows.
  ServerProcess server(dir.path(), {"--keep-alive", "1", "--publisher-token", kToken});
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

  auto client = server.publisher();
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
  // wait_for searches behind its last match, so this succeeds only on one more comment and shows
  // that the comment repeats.
  ASSERT_TRUE(first.wait_for(": ok\n"));
  second.close();

  // The client that went away stops counting as an open stream.
  std::string answer;
  // The server may take a while to find that a connection is gone, so notices are sent until the
  // count falls from 2 to 1. Each round also reaches `first`, which is why release 1.4.1 can be
  // looked for in it below, perhaps more than once.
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
  // The signal comes while standard input is still open, so it alone has to end the stream.
  // finish() then gives 0 only if the server handled the signal and exited by itself; a server
  // killed by it would give -1.
  ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGTERM), 0);
  EXPECT_TRUE(reconnected.all().ends_with("0\r\n\r\n"));
  EXPECT_EQ(server.finish(), 0);
}

TEST(UpdateServer, OptionsAndUsage) {
  TempDir dir;
  write_text(dir / "file", "x");
  // Token files that hold no token; a FIFO would hang a server that opened it to read.
  write_text(dir / "empty", "\r\n");
  // The byte 0xe9 is a whole letter in Latin-1, but in UTF-8 it opens a sequence of three bytes,
  // and the newline after it cannot continue one.
  write_text(dir / "latin1", "caf\xe9\n");
  write_text(dir / "two words", "one two\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // Status 2 is for a command line that is wrong as written. Status 1 is for one that reads well
  // but whose folder or token file turns out unusable, which the server learns only by looking at
  // the disk.
  for (const auto& [args, status, error] : std::vector<Case>{
           {{}, 2, "no release folder given"},
           {{"--keep-alive", "90", dir.path().string()}, 2, "--keep-alive takes seconds from 1 to 89"},
           {{"--port", "65536", dir.path().string()}, 2, "--port takes a number"},
           {{"--delay-ms", "x", dir.path().string()}, 2, "--delay-ms takes a number"},
           {{"--verbose", dir.path().string()}, 2, "unexpected argument --verbose"},
           {{(dir / "file").string()}, 1, "not a folder"},
           {{"--max-streams", "0", dir.path().string()}, 2, "--max-streams takes a number from 1 to 512"},
           {{"--publisher-token", "", dir.path().string()}, 2, "--publisher-token: the token is empty"},
           {{"--publisher-token", "a b", dir.path().string()}, 2, "a space or a control character"},
           {{"--publisher-token", "t", "--publisher-token-file", (dir / "token").string(), dir.path().string()}, 2,
            "give one of them"},
           {{"--publisher-token-file", (dir / "empty").string(), dir.path().string()}, 1, "empty: the token is empty"},
           {{"--publisher-token-file", (dir / "latin1").string(), dir.path().string()}, 1, "latin1: the token is not UTF-8 text"},
           {{"--publisher-token-file", (dir / "two words").string(), dir.path().string()}, 1, "a space or a control character"},
           {{"--publisher-token-file", (dir / "fifo").string(), dir.path().string()}, 1, "fifo: not a regular file"},
           {{"--publisher-token-file", dir.path().string(), dir.path().string()}, 1, "not a regular file"},
           {{"--publisher-token-file", (dir / "no/such/folder/token").string(), dir.path().string()}, 1,
            "token: cannot write a new token: No such file or directory"},
       }) {
    std::vector<std::string> argv{kServer};
    argv.insert(argv.end(), args.begin(), args.end());
    vorel::test::RunOptions bounded;
    // A server that accepted one of these command lines would start serving and not exit, so the
    // limit turns that into a failure instead of a test that hangs.
    bounded.timeout = 10s;
    auto result = run_process(argv, bounded);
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

  // One stream at most: a second is turned away.
  ServerProcess narrow(dir.path(), {"--max-streams", "1"});
  RawRequest first(narrow.port(), "/api/update/stream");
  // The first stream must have had its opening comment before the second one asks, or the two
  // could race for the single place.
  ASSERT_TRUE(first.wait_for(": ok\n"));
  RawRequest second(narrow.port(), "/api/update/stream");
  EXPECT_EQ(second.status(), 503);
  EXPECT_NE(second.all().find("too many open streams"), std::string::npos);
}

TEST(UpdateServer, APublisherTokenFileIsMadeOnceAndKept) {
  TempDir dir;
  const fs::path token_file = dir / "publisher-token";
  std::string token;
  for (bool first : {true, false}) {
    ServerProcess server(dir.path(), {"--publisher-token-file", token_file.string()});
    const std::string written = read_text(token_file);
    if (first) {
      // 64 hexadecimal digits and a newline make 65 bytes, so the first character that is not such
      // a digit stands at offset 64.
      ASSERT_EQ(written.size(), 65u) << written;
      EXPECT_EQ(written.find_first_not_of("0123456789abcdef"), 64u);
      EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      token = written.substr(0, 64);
    }
    EXPECT_EQ(written, token + "\n") << "a second start keeps the token";
    auto client = server.client();
    client.set_bearer_token_auth(token);
    auto sent = client.Post("/api/update/notify", "release 1.4.0", "text/plain");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200) << sent->body;
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.log().find(token), std::string::npos) << "the token is never logged";
    // Compared with `first`: the line must be in the log of the first start, which makes the file,
    // and must be missing from the log of the second, which finds it.
    EXPECT_EQ(server.log().find("wrote a new publisher token to " + token_file.string() + "\n") != std::string::npos, first)
        << server.log();
  }

  // A token written by hand: its first line, without the spaces and line end after it.
  write_text(token_file, "by-hand \r\nsecond line\n");
  ServerProcess server(dir.path(), {"--publisher-token-file", token_file.string()});
  auto client = server.client();
  client.set_bearer_token_auth("by-hand");
  auto sent = client.Post("/api/update/drop", "", "text/plain");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
}

TEST(UpdateServer, OnlyThePublisherMayNotifyOrDrop) {
  TempDir dir;
  ServerProcess server(dir.path(), {"--publisher-token", kToken});
  struct Case {
    std::string authorization;
    int status;
  };
  for (const std::string target : {"/api/update/notify", "/api/update/drop"}) {
    // The refused values include the token one character short, one character too long and
    // doubled, so a comparison of only a common beginning would show up. The scheme's name is
    // matched without regard to case: "bearer" passes, while "Basic" with the right token does
    // not.
    for (const auto& [authorization, status] : std::vector<Case>{
             {"", 401},
             {"Bearer", 401},
             {"Bearer ", 401},
             {"Bearer wrong", 401},
             {"Bearer " + kToken.substr(0, kToken.size() - 1), 401},
             {"Bearer " + kToken + "x", 401},
             {"Bearer " + kToken + kToken, 401},
             {"Basic " + kToken, 401},
             {"Bearer " + kToken, 200},
             {"bearer " + kToken, 200},
         }) {
      httplib::Headers headers;
      if (!authorization.empty()) headers.emplace("Authorization", authorization);
      auto answer = server.client().Post(target, headers, "release 1.4.0", "text/plain");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, status) << target << " " << authorization;
      // get_header_value gives an empty string for a header that is absent, so this one check
      // covers both sides: a 401 names the scheme, and a 200 carries no such header.
      EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), status == 401 ? "Bearer" : "") << authorization;
    }
  }
  EXPECT_EQ(server.finish(), 0);

  // A server given no token lets nobody publish.
  ServerProcess closed(dir.path());
  for (const std::string target : {"/api/update/notify", "/api/update/drop"}) {
    auto answer = closed.publisher().Post(target, "release 1.4.0", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "no publisher token is set (--publisher-token-file)\n");
  }
}

TEST(UpdateServer, ListensWhereItSaysAndKnowsItsOwnMachine) {
  TempDir dir;
  // An address of this machine that is not loopback, if it has one: a client that comes
  // from it is elsewhere as far as the server can tell, token or not.
  std::string outside;
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  // ifa_addr can be null for an interface without an address, so it is tested before the family is
  // read. The loop stops at the first match, since `outside` is then no longer empty.
  for (ifaddrs* entry = interfaces; entry && outside.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text.data(), text.size());
    outside = text.data();
  }
  ::freeifaddrs(interfaces);
  struct Case {
    std::string bind;
    std::string listening_host;
    std::string connect_to;
    std::string client_address;  // as the server sees it
    int status;
  };
  std::vector<Case> cases{
      {"::", "[::1]", "127.0.0.1", "::ffff:127.0.0.1", 200},  // IPv4 on a dual-stack socket
      {"::", "[::1]", "::1", "::1", 200},
      {"0.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1", 200},
      {"::1", "[::1]", "::1", "::1", 200},
  };
  // On a machine with nothing but loopback these cases are left out instead of failing. A
  // connection to one of the machine's own addresses also comes from that address, so `outside`
  // serves both as the target and as the client address expected in the log.
  if (!outside.empty()) {
    cases.push_back({"0.0.0.0", "127.0.0.1", outside, outside, 403});
    cases.push_back({"::", "[::1]", outside, "::ffff:" + outside, 403});
  }
  for (const auto& [bind, listening_host, connect_to, client_address, status] : cases) {
    ServerProcess server(dir.path(), {"--bind", bind, "--publisher-token", kToken});
    EXPECT_EQ(server.host(), listening_host) << bind;
    httplib::Client client(connect_to, server.port());
    client.set_bearer_token_auth(kToken);
    auto sent = client.Post("/api/update/notify", "release 1.4.0", "text/plain");
    ASSERT_TRUE(sent) << bind << " " << connect_to;
    EXPECT_EQ(sent->status, status) << bind << " " << connect_to << ": " << sent->body;
    EXPECT_EQ(server.finish(), 0);
    EXPECT_NE(server.log().find(client_address + " POST /api/update/notify " + std::to_string(status) + "\n"),
              std::string::npos)
        << server.log();
  }
}

TEST(UpdateServer, AFileIsSentOneRangeAtATime) {
  TempDir dir;
  const std::string payload = random_bytes(5600, 7);
  write_text(dir / "a.bin", payload);
  // 300 ranges, each covering the whole file: answered one by one they would come to 300 x 5600 =
  // 1680000 bytes, for a header of less than 3 kB.
  std::string overlapping = "bytes=0-999999";
  for (int i = 1; i < 300; ++i) overlapping += ",0-999999";
  std::string huge = "bytes=0-0";
  while (huge.size() < 8000) huge += ",0-";
  struct Case {
    std::string range_headers;
    int status;
    std::string content_range;
    std::string body;
  };
  ServerProcess server(dir.path());
  // A suffix counts from the end: -100 of 5600 bytes gives 5500 to 5599, and -9000 is cut to the
  // whole file, yet still answered with 206. An end beyond the file is cut to 5599, whereas a
  // start at 5600 lies just past the last byte and gets 416. Several ranges are refused whether
  // they share one header or come in two.
  for (const auto& [range_headers, status, content_range, body] : std::vector<Case>{
           {"Range: " + overlapping + "\r\n", 416, "bytes */5600", ""},
           {"Range: " + huge + "\r\n", 416, "", ""},
           {"Range: bytes=0-1, 2-3\r\n", 416, "bytes */5600", ""},
           {"Range: bytes=0-1\r\nRange: bytes=2-3\r\n", 416, "bytes */5600", ""},
           {"Range: bytes=5600-\r\n", 416, "bytes */5600", ""},
           {"Range: bytes=-0\r\n", 416, "bytes */5600", ""},
           {"Range: bytes=99999999999999999999999-\r\n", 416, "", ""},
           {"Range: bytes=100-199\r\n", 206, "bytes 100-199/5600", payload.substr(100, 100)},
           {"Range: bytes=5000-\r\n", 206, "bytes 5000-5599/5600", payload.substr(5000)},
           {"Range: bytes=-100\r\n", 206, "bytes 5500-5599/5600", payload.substr(5500)},
           {"Range: bytes=-9000\r\n", 206, "bytes 0-5599/5600", payload},
           {"Range: bytes=100-999999\r\n", 206, "bytes 100-5599/5600", payload.substr(100)},
           {"", 200, "", payload},
       }) {
    RawRequest request(server.port(), "/a.bin", range_headers);
    EXPECT_EQ(request.status(), status) << range_headers.substr(0, 40);
    const std::string& answer = request.all();
    EXPECT_TRUE(request.closed());
    const auto head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer.substr(0, 200);
    // The + 2 keeps the line end of the last header, so the search below, which includes a line
    // end, also finds a header that stands last.
    const std::string head = answer.substr(0, head_end + 2);
    EXPECT_EQ(answer.substr(head_end + 4), body) << range_headers.substr(0, 40);
    EXPECT_EQ(head.find("Content-Range: " + content_range + "\r\n") != std::string::npos, !content_range.empty()) << head;
    // Allows one copy of the file and 400 bytes for the head, so an answer that repeats any large
    // part of the file fails.
    EXPECT_LE(answer.size(), payload.size() + 400) << range_headers.substr(0, 40);
  }
}

TEST(UpdateServer, OpenStreamsAndTheirNoticesAreBounded) {
  TempDir dir;
  fs::create_directories(dir / "api/update");
  write_text(dir / "api/update/linux-x64.json", "{\"envelope\": 1}");
  // In a sanitizer build the allocator keeps what is freed in a quarantine (256 MiB by
  // default), which would read as growth below: the server under test keeps none.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Keeps the options that are already set and adds one behind them, with a colon only if there is
  // something before it: "a=1" becomes "a=1:quarantine_size_mb=0", and an unset variable becomes
  // the new option alone.
  const std::string options = std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") +
                              "quarantine_size_mb=0";
  vorel::test::ScopedEnv no_quarantine("ASAN_OPTIONS", options.c_str());
  ServerProcess server(dir.path(), {"--publisher-token", kToken});
  // How long until a shell has the manifest. While 300 refused clients are still being let
  // go, every connection place may be taken for a moment: a shell asks again, as this does.
  auto manifest_time = [&server] {
    // A try that fails or is refused is repeated after 20 ms for up to 5 s, and the time returned
    // includes those tries. The check is an EXPECT because an ASSERT cannot stand in a function
    // that returns a value.
    const auto started = std::chrono::steady_clock::now();
    bool served = false;
    while (!served && std::chrono::steady_clock::now() - started < 5s) {
      auto manifest = server.client().Get("/api/update/linux-x64.json");
      served = manifest && manifest->status == 200;
      if (!served) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
    return std::chrono::steady_clock::now() - started;
  };
  const std::string stream_target = "/api/update/stream?asset=linux-x64&v=0.1.5";

  // One subscriber that reads all it is sent, one that never reads, 300 more: the 64 streams
  // that the server keeps open are taken and the rest are turned away at once.
  RawRequest reader(server.port(), stream_target);
  ASSERT_TRUE(reader.wait_for(": ok\n"));
  std::atomic<std::size_t> read_bytes{0};
  // A jthread joins when it is destroyed, so an ASSERT that leaves the test early does not destroy
  // a running thread. Until draining is joined, only this thread may use `reader`, whose members
  // have no lock.
  std::jthread draining([&] { reader.drain(read_bytes); });
  RawRequest stalled(server.port(), stream_target);
  // Waiting for this line settles the order: the reader and the stalled subscriber hold their
  // places before the other 300 ask for one.
  ASSERT_TRUE(server.logs("stream opened (2 open)"));
  std::vector<std::unique_ptr<RawRequest>> others;
  for (int i = 0; i < 300; ++i) others.push_back(std::make_unique<RawRequest>(server.port(), stream_target));
  EXPECT_LT(manifest_time(), 1s);
  int refused = 0;
  for (auto& other : others) {
    if (other->status() != 503) continue;
    ++refused;
    EXPECT_TRUE(other->wait_for("Connection: close\r\n"));
    other->all();
    EXPECT_TRUE(other->closed());
  }
  // Two of the 64 places are taken by the reader and the stalled subscriber, so 62 of the 300 get
  // in and 238 are turned away.
  EXPECT_EQ(refused, 300 - 62);
  EXPECT_LT(manifest_time(), 1s);
  others.clear();

  // Notices pile up for the subscriber that does not read until it is dropped; the server's
  // memory stays where it was, and the manifest is still answered at once.
  const std::string notice(32 * 1024, 'n');
  auto publisher = server.publisher();
  const long before = resident_kib(server.pid());
  std::string answer;
  auto slowest_manifest = std::chrono::steady_clock::duration::zero();
  constexpr int kNotices = 3000;
  for (int i = 0; i < kNotices; ++i) {
    auto sent = publisher.Post("/api/update/notify", notice, "text/plain");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200);
    answer = sent->body;
    ASSERT_NE(answer, "sent to 0 open streams\n") << "the subscriber that reads was dropped at notice " << i;
    // The next notice once the reader has this one: a reader that falls behind by 16 notices
    // is dropped as well, and on a busy machine its server thread can be kept waiting that long.
    const std::size_t wanted = (i + 1) * (notice.size() + 8);
    // Eight of the bytes counted for each notice are its framing, "data: " before it and two line
    // feeds after it, which makes 32776. Chunk sizes and comments are counted as well, so the
    // total can reach `wanted` slightly before the notice's last bytes are in.
    for (auto until = std::chrono::steady_clock::now() + 5s; read_bytes < wanted;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the reader has not had notice " << i;
      std::this_thread::sleep_for(50us);
    }
    if (i % 500 == 0) slowest_manifest = std::max(slowest_manifest, manifest_time());
  }
  const long after = resident_kib(server.pid());
  EXPECT_EQ(answer, "sent to 1 open streams\n");
  EXPECT_LT(slowest_manifest, 1s);
  // The notices come to 3000 x 32 KiB, nearly 94 MiB, so a server that kept them all for the
  // stalled client would go far beyond this limit. resident_kib counts in KiB, so 32 * 1024 stands
  // for 32 MiB.
  EXPECT_LT(after - before, 32 * 1024) << before << " KiB before the notices, " << after << " KiB after";
  EXPECT_NE(server.log().find("streams whose clients took none of their last 16 notices"), std::string::npos);

  auto dropped = publisher.Post("/api/update/drop", "", "text/plain");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->body, "dropped 1 open streams\n");
  // The drop above ends the reader's stream, which makes drain return; otherwise the join could
  // wait until drain's own 60 s are over.
  draining.join();
  EXPECT_TRUE(reader.closed());
  RecordProperty("resident_kib_before", std::to_string(before));
  RecordProperty("resident_kib_after", std::to_string(after));
}

TEST(UpdateServer, ARequestIsHeldToItsTimeAndSize) {
  TempDir dir;
  write_text(dir / "file", "x");
  ServerProcess server(dir.path(), {"--publisher-token", kToken});

  // Header lines without end, a chunked body without end: the server stops reading them
  // after a few dozen kilobytes, and its memory does not grow.
  const long before = resident_kib(server.pid());
  struct Flood {
    std::string head;
    std::string piece;
  };
  // Chunk sizes are hexadecimal, so "10000" announces 0x10000 = 65536 bytes, just the data that
  // follows it in the piece. A chunk of size 0, which would end the body, is never sent.
  for (const auto& [head, piece] : std::vector<Flood>{
           {"GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Pad: " + std::string(8000, 'p') + "\r\n"},
           {"POST /api/update/notify HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                "\r\nTransfer-Encoding: chunked\r\n\r\n",
            "10000\r\n" + std::string(0x10000, 'n') + "\r\n"},
       }) {
    auto stream = vorel::platform::TcpStream::connect_loopback(server.port(), 2s);
    ASSERT_TRUE(stream);
    (void)stream->set_timeouts(1s, 1s);
    std::size_t sent = 0;
    const auto started = std::chrono::steady_clock::now();
    // Sends the head once and then the piece again and again, until a send fails, 10 s pass or 1
    // GiB has gone out. A failed send is the outcome wanted: the server has closed the connection,
    // or it has stopped reading, so the buffers fill and the send time-out of 1 s runs out.
    for (std::string_view rest = head; std::chrono::steady_clock::now() - started < 10s && sent < (1u << 30);
         rest = piece) {
      auto got = stream->send_some(std::as_bytes(std::span(rest.data(), rest.size())));
      if (!got) break;
      sent += *got;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << head;
    EXPECT_LT(sent, 32u << 20) << head;  // what the sockets' buffers hold, at most
  }
  EXPECT_LT(resident_kib(server.pid()) - before, 8 * 1024);
  auto silent = vorel::platform::TcpStream::connect_loopback(server.port(), 2s);
  auto trickling = vorel::platform::TcpStream::connect_loopback(server.port(), 2s);
  ASSERT_TRUE(silent && trickling);
  (void)silent->set_timeouts(100ms, 1s);
  (void)trickling->set_timeouts(100ms, 1s);
  // Ends inside a header value, so each x sent later only lengthens that line and the request
  // never becomes complete.
  const std::string start = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  ASSERT_TRUE(trickling->send_some(std::as_bytes(std::span(start))));
  // Each sends nothing or a byte now and then; each is closed once the time for a request
  // (5 s) is out, and the server is answering others all along.
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> silent_closed, trickling_closed;
  // The end of the connection, or an answer (400 for a request cut short), which ends it too.
  auto ended = [](const std::expected<std::size_t, std::string>& got) {
    // Any byte count, 0 included, and any error other than a time-out count as the end. A time-out
    // only says that nothing came within the 100 ms.
    return got || got.error().find("timed out") == std::string::npos;
  };
  std::array<std::byte, 256> buffer;
  const std::array<std::byte, 1> byte{std::byte{'x'}};
  // While both connections are open, each pass spends up to 100 ms on each of the two reads, so
  // about five bytes a second trickle out and the closing times are measured about that finely.
  while ((!silent_closed || !trickling_closed) && std::chrono::steady_clock::now() - started < 15s) {
    if (!silent_closed && ended(silent->receive_some(buffer)))
      silent_closed = std::chrono::steady_clock::now() - started;
    if (!trickling_closed) {
      (void)trickling->send_some(byte);
      if (ended(trickling->receive_some(buffer))) trickling_closed = std::chrono::steady_clock::now() - started;
    }
    auto answer = server.client().Get("/file");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "x");
  }
  ASSERT_TRUE(silent_closed && trickling_closed);
  // The lower bound is below 5 s because `started` is taken only after both connections are open,
  // when the server may already be counting. The upper one leaves room for the passes of the loop
  // and a busy machine.
  EXPECT_GT(*silent_closed, 4s);
  EXPECT_LT(*silent_closed, 8s);
  EXPECT_GT(*trickling_closed, 4s);
  EXPECT_LT(*trickling_closed, 8s);
}
