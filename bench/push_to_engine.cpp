// push_to_engine <out-folder> <rounds>: from a push notice to the new engine answering,
// through the whole update path (vorel-update-server's push stream, the push channel, the
// driver's check, the download, staging and the hot patch), against the same release
// fetched, verified and staged directly and its engine started (the work alone, with no
// notice, channel or swap), both measured here in the same run. Prints medians and ratio.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/resources.h"
#include "http/loopback.h"
#include "ota/driver/driver.h"
#include "ota/driver/push.h"
#include "ota/fetch/download.h"
#include "ota/fetch/update_base.h"
#include "ota/manifest/pinned_keys.h"
#include "ota/stage/stage.h"
#include "ota/store/active.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorel::engine::Engine;
namespace driver = vorel::ota::driver;
namespace fetch = vorel::ota::fetch;
namespace stage = vorel::ota::stage;

namespace {

// Leaves without running destructors or exit handlers, since the detached threads may still be
// using main's objects. The message is not lost: cerr writes it out at once.
[[noreturn]] void fail(const std::string& text) {
  std::cerr << "push_to_engine: " << text << "\n";
  std::_Exit(1);
}

// Runs a program to its end and returns only if it succeeded. The list needs at least two entries,
// the program and one argument, because the failure message names both.
void run(const std::vector<std::string>& argv) {
  vorel::platform::SpawnOptions options;
  options.program = argv[0];
  options.args.assign(argv.begin() + 1, argv.end());
  options.streams = vorel::platform::ChildStreams::Null;
  auto child = vorel::platform::Child::spawn(options);
  if (!child) fail(argv[0] + ": " + child.error());
  auto status = child->wait();
  // Covers a failed wait, death by a signal and a non-zero exit code.
  if (!status || status->signaled || status->code != 0) fail(argv[0] + " " + argv[1] + " failed");
}

// The window's part: it owns the running engine and notes when a new one is handed over.
class BenchLink final : public driver::ShellLink {
 public:
  std::optional<Engine> engine;
  // Guards the engine and the counter: the driver's thread changes them while main waits for a
  // swap.
  std::mutex mutex;
  std::condition_variable swapped_cv;
  // A running count rather than a flag, so that main can tell a swap of this round from earlier
  // ones without resetting anything.
  int swaps = 0;
  void send_state(const vorel::ota::mod::UiOut&) override {}
  std::expected<bool, std::string> stop_engine(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    engine.reset();
    return true;
  }
  std::expected<void, std::string> engine_swapped(Engine fresh, bool) override {
    std::lock_guard lock(mutex);
    engine.emplace(std::move(fresh));
    // The engine is in place before the count rises, and both happen under the lock, so a waiter
    // that sees the new count also finds the new engine.
    ++swaps;
    swapped_cv.notify_all();
    return {};
  }
  std::expected<void, std::string> apply_staged_app(const vorel::ota::swap::StagedApp&, std::chrono::milliseconds) override {
    return std::unexpected("not measured here");
  }
};

// The update server's publisher token, given to it with --publisher-token.
constexpr const char* kPublisherToken = "push-to-engine-bench";

void post(const std::string& url, const std::string& body) {
  CURL* handle = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kPublisherToken).c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy this text, so the body must stay alive until the transfer is done; the
  // caller's string does.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  // Makes an HTTP status of 400 or more a failed transfer, so a refused notice ends the run here
  // instead of as a timeout in main.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Takes in the answer and drops it; without a callback libcurl would write it to standard output
  // among the results. The plus sign turns the lambda into a plain function pointer, which a
  // variadic call needs.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  if (curl_easy_perform(handle) != CURLE_OK) fail("notify failed");
  curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
}

struct Server {
  vorel::platform::Child child;
  std::string base;
};

Server start_server(const fs::path& out, const fs::path& release) {
  vorel::platform::SpawnOptions options;
  options.program = out / "vorel-update-server";
  // Port 0 lets the system pick a free port, so the real address is known only from the server's
  // first line of output.
  options.args = {"--port", "0", "--exit-on-eof", "--publisher-token", kPublisherToken, release.string()};
  auto child = vorel::platform::Child::spawn(options);
  if (!child) fail(child.error());
  std::string line;
  std::array<std::byte, 256> buffer;
  // The line may come in several pieces. End of output before a newline means that the server has
  // quit.
  while (line.find('\n') == std::string::npos) {
    auto got = child->stdout_pipe.read_some(buffer);
    if (!got || *got == 0) fail("the update server did not start");
    line.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  std::thread([&err = child->stderr_pipe] {
    std::array<std::byte, 4096> drain;
    while (auto got = err.read_some(drain)) if (*got == 0) return;
  }).detach();
  // Keeps the part from the scheme up to the newline, which must not be included because paths are
  // appended to this base.
  const auto at = line.find("http://");
  std::string base = line.substr(at, line.find('\n') - at);
  return {std::move(*child), base};
}

// Publishes an engine release of `version` (the resources' engine, relabelled).
void publish(const fs::path& out, const fs::path& work, const fs::path& release, const std::string& base,
             const std::string& version) {
  const fs::path manifest = work / "manifest.json";
  // The one manifest file is rewritten for each release, with the version standing both for the
  // release and for its engine. The url names the archive that main has compressed into the same
  // work folder.
  vorel::platform::replace_file(manifest, work / "manifest.tmp",
                                R"({"version":")" + version + R"(","asset":")" + std::string(fetch::asset_name()) +
                                    R"(","engine":{"version":")" + version +
                                    R"(","minShell":"0.1","url":"engine.zst"}})");
  // Waits for the tool to finish, so the release is complete before a caller starts its clock or
  // sends a notice.
  run({(out / "vorel-release").string(), "publish", (fs::path(VOREL_BENCH_SOURCE_DIR) / "tests/fixtures/keys/primary.key").string(),
       manifest.string(), release.string(), "--base", base});
}

double median_ms(std::vector<Clock::duration> times) {
  std::ranges::sort(times);
  return std::chrono::duration<double, std::milli>(times[times.size() / 2]).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: push_to_engine <out-folder> <rounds>\n";
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path resources = out / "resources";
  const int rounds = std::max(1, std::atoi(argv[2]));
  const fs::path work = fs::temp_directory_path() / ("vorel-push-bench-" + std::to_string(::getpid()));
  const fs::path release = work / "release";
  fs::create_directories(release);
  // Compressed once, before any clock starts; all releases of both measurements use this archive.
  run({"/usr/bin/zstd", "-q", "-19", "-f", (resources / "vorel-engine").string(), "-o", (work / "engine.zst").string()});
  // Started before anything is published, because each release is published with the base address
  // that the server reports.
  Server server = start_server(out, release);
  auto keys = vorel::ota::manifest::parse_pinned_keys(vorel::ota::manifest::builtin_pinned_keys_text());
  if (!keys) fail(keys.error());
  // Shared by the direct rounds and the driver's thread, so both measurements download through the
  // same fetcher.
  const fetch::HttpsFetcher fetcher;

  // The work alone: fetch, verify, download, stage, start, answer.
  std::vector<Clock::duration> direct, pushed;
  publish(out, work, release, server.base, "90.0.0");
  for (int round = 0; round < rounds; ++round) {
    // A new folder for each round, so nothing staged by an earlier one is found there; all direct
    // rounds fetch the same release, 90.0.0.
    const fs::path data = work / ("direct-" + std::to_string(round));
    fs::create_directories(data);
    const auto start = Clock::now();
    auto manifest = fetch::fetch_manifest(fetcher, server.base, fetch::asset_name(), *keys);
    // Two failures are told apart by the type: the fetch itself may fail, or succeed without
    // holding a manifest.
    if (!manifest || !*manifest) fail("manifest");
    // Refers into the manifest, which lives until the end of the round.
    const auto& layer = *(*manifest)->engine;
    auto payload = fetch::fetch_layer(fetcher, {layer.url, layer.sha256, layer.patches, true}, std::nullopt, {});
    if (!payload) fail(payload.error());
    if (auto staged = stage::stage_engine(data, layer, payload->bytes); !staged) fail(staged.error());
    // Names the version just staged, so that the selection below is made with this round's engine
    // admitted.
    vorel::ota::store::AdmittedList admitted{{vorel::ota::store::ComponentLayer::Engine, layer.version}};
    auto engine = vorel::engine::restart_engine(
        data, resources, vorel::engine::engine_paths(resources, vorel::ota::store::select_active(data, admitted)));
    // Asked once, with no retry: the engine has to answer by the time restart_engine returns. The
    // sample is taken before this round's engine is destroyed, so its shutdown is not counted.
    if (!engine || !vorel::http::engine_healthy(engine->port())) fail("the new engine did not answer");
    direct.push_back(Clock::now() - start);
  }

  // Through the notice: a running engine, the push channel and the driver.
  const fs::path data = work / "pushed";
  fs::create_directories(data);
  BenchLink link;
  // The first engine comes straight from the resources, with no staged version selected, and is
  // handed to the link before the driver starts.
  auto first = vorel::engine::restart_engine(data, resources, vorel::engine::engine_paths(resources));
  if (!first) fail(first.error());
  link.engine.emplace(std::move(*first));
  auto [sender, receiver] = driver::driver_channel();
  std::thread([url = driver::push_url(server.base, fetch::asset_name()), push = sender] {
    driver::run_push_channel(url, push);
  }).detach();
  // Main's locals are captured by reference and this thread is never joined, so they must outlive
  // it; main therefore ends the process without returning. The receiver alone is moved in, and the
  // lambda is mutable so that it can be moved on.
  std::thread([&, receiver = std::move(receiver)]() mutable {
    driver::DriverContext context{data, resources, {}, server.base, std::string(fetch::asset_name()), *keys,
                                  fetcher, std::move(receiver), link};
    // Puts the driver's own first check far beyond the length of a run, so that the notice and not
    // a timer sets off the update.
    context.times.first_check = std::chrono::hours(1);
    driver::run_driver(context);
  }).detach();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the push stream is open
  for (int round = 0; round < rounds; ++round) {
    // Above 90.0.0 and rising each round, 91.0.1, then 91.0.2, so each notice announces a version
    // newer than the last.
    const std::string version = "91.0." + std::to_string(round + 1);
    publish(out, work, release, server.base, version);
    std::unique_lock lock(link.mutex);
    // Read before the notice goes out. If it is 0 and the swap comes before the wait begins, the
    // count is already 1 and the wait ends at once; read afterwards, it would be 1 too and the
    // wait would run into its limit.
    const int before = link.swaps;
    // Held during the post, the lock would block the driver in stop_engine and add to the measured
    // time.
    lock.unlock();
    const auto start = Clock::now();
    post(server.base + "/api/update/notify", "release " + version);
    lock.lock();
    // Releases the lock while waiting and tests the count at each wake-up, so a spurious one does
    // not end the round.
    if (!link.swapped_cv.wait_for(lock, std::chrono::seconds(60), [&] { return link.swaps > before; }))
      fail("no new engine after the notice " + version);
    pushed.push_back(Clock::now() - start);
  }
  const double direct_ms = median_ms(direct), pushed_ms = median_ms(pushed);
  std::cout << "fetch, stage and start the release directly (median of " << rounds << "): " << direct_ms << " ms\n"
            << "from a push notice to the new engine answering (median): " << pushed_ms << " ms\n"
            << "ratio: " << pushed_ms / direct_ms << "x (target <= 1.3x)\n";
  // _Exit flushes no buffers, so the results are written out here; cout shares its output with
  // stdout by default.
  std::fflush(stdout);
  link.engine.reset();
  fs::remove_all(work);
  std::_Exit(0);  // the push channel and the driver hold their connections to the end
}
