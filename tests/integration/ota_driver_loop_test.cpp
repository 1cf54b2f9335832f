// The update driver against real parts: releases signed by vorel-release and served over
// HTTP, the push channel reading a real event stream, and the hot patch starting the real
// engine from staged components. The window's side (ShellLink) is a recording stand-in:
// the window cannot exist in these tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/version.h"
#include "engine/watchdog.h"
#include "engine_test_folders.h"
#include "file_server.h"
#include "http/loopback.h"
#include "ota/driver/driver.h"
#include "ota/driver/hot_patch.h"
#include "ota/driver/push.h"
#include "ota/fetch/digest.h"
#include "ota/fetch/update_base.h"
#include "ota/mod/log.h"
#include "ota/stage/stage.h"
#include "ota/store/active.h"
#include "ota/store/store.h"
#include "ota/swap/state.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace driver = vorel::ota::driver;
namespace fetch = vorel::ota::fetch;
namespace stage = vorel::ota::stage;
namespace manifest = vorel::ota::manifest;
namespace mod = vorel::ota::mod;
namespace store = vorel::ota::store;
namespace swap = vorel::ota::swap;
namespace ui = vorel::ota::mod::ui_out;
namespace fs = std::filesystem;
using json = nlohmann::json;
using mod::UiIn;
using std::chrono::milliseconds;
using vorel::test::eventually;
using vorel::test::FileServer;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;

namespace {

const std::string kShell(vorel::config::kShellVersion);
const std::string kAsset(fetch::asset_name());
// As long as a SHA-256 digest in hex. The layers that carry it point to an address that answers
// 404, so it is not compared with real content.
const std::string kSomeDigest(64, 'a');

// What the page was told, as text: "available 9.0.0", "up-to-date", "failed HTTP 404".
std::string told(const mod::UiOut& state) {
  // Each state is matched by its exact type. One that has no branch here becomes "other", so a new
  // kind of state still compiles and shows up as a mismatch in the tests.
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ui::Available>) return "available " + s.version;
        else if constexpr (std::is_same_v<T, ui::Updating>) return "updating";
        else if constexpr (std::is_same_v<T, ui::Updated>) return "updated " + s.version;
        else if constexpr (std::is_same_v<T, ui::WebReady>) return "web-ready " + s.version;
        else if constexpr (std::is_same_v<T, ui::Downloading>) return "downloading " + s.version;
        else if constexpr (std::is_same_v<T, ui::UpToDate>) return "up-to-date";
        else if constexpr (std::is_same_v<T, ui::Failed>) return "failed " + s.error;
        else if constexpr (std::is_same_v<T, ui::Clear>) return "clear";
        else return "other";
      },
      state);
}

// The window's event loop as the driver sees it: records every state, answers StopEngine
// as told, and keeps every engine handed over (stopping them when it goes).
class FakeShell final : public driver::ShellLink {
 public:
  void send_state(const mod::UiOut& state) override {
    // The lock is still held while on_web_ready runs, so the callback must not call states(): the
    // mutex is not recursive and the call would block. The tests that set it start a thread which
    // sends the page's answer.
    std::lock_guard lock(mutex_);
    states_.push_back(told(state));
    if (on_web_ready && std::holds_alternative<ui::WebReady>(state)) on_web_ready();
  }
  std::expected<bool, std::string> stop_engine(milliseconds) override {
    ++stops;
    // The flag is noted at the moment the driver asks for the stop, since by the time
    // apply_components returns it has been lowered again.
    swap_flag_at_stop = vorel::engine::engine_swap_in_progress();
    return stop_answer;
  }
  std::expected<void, std::string> engine_swapped(vorel::engine::Engine engine, bool reload) override {
    // The engine is moved in and lives as long as this object, so a test can still ask it for its
    // port, process and pages after the update is over.
    swapped.emplace_back(std::move(engine), reload);
    return {};
  }
  std::expected<void, std::string> apply_staged_app(const swap::StagedApp&, milliseconds) override {
    // Behaves like a window that does not react, which leads a Restart into its failure path.
    return std::unexpected(std::string(driver::kNoAnswer));
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }

  // True means the engine was stopped, false that it belongs to another process, and an error that
  // no answer came. Tests set this before the update starts.
  std::expected<bool, std::string> stop_answer = true;
  std::function<void()> on_web_ready;
  // This counter and the members next to it are not covered by the mutex. The tests read them
  // after apply_components has returned on the same thread; a test that runs the driver on another
  // thread has to keep to states().
  int stops = 0;
  bool swap_flag_at_stop = false;
  std::vector<std::pair<vorel::engine::Engine, bool>> swapped;

 private:
  std::mutex mutex_;
  std::vector<std::string> states_;
};

// A driver message as text: "ui 0", "push <text>", "reconnect".
std::vector<std::string> said(const auto& messages) {
  std::vector<std::string> texts;
  // Takes any range of messages, so the driver's set-aside messages and a test's own vector can be
  // compared as text.
  for (const driver::DriverMessage& message : messages) {
    if (auto* ui = std::get_if<UiIn>(&message)) texts.push_back("ui " + std::to_string(static_cast<int>(*ui)));
    else if (auto* push = std::get_if<driver::Push>(&message)) texts.push_back("push " + push->text);
    else texts.push_back("reconnect");
  }
  return texts;
}

std::vector<std::string> log_lines(const fs::path& data) {
  std::vector<std::string> lines;
  std::ifstream in(data / "ota.log");
  // Cuts the leading field up to the first space, which differs from run to run. For a line
  // without a space, find returns npos, npos + 1 wraps to 0 and the line is kept whole. A log that
  // does not exist yields no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

bool logged(const fs::path& data, const std::string& line) {
  // The whole entry after its leading field has to match, not just a part of it.
  return std::ranges::count(log_lines(data), line) > 0;
}

std::string zstd_of(const std::string& bytes) {
  TempDir temp;
  write_text(temp / "in", bytes);
  auto result = run_process({vorel::test::on_path("zstd"), "-q", "-o", (temp / "in.zst").string(), (temp / "in").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  return read_text(temp / "in.zst");
}

// A web interface archive made by tar and zstd, holding index.html with `page`.
std::string web_archive(const std::string& page) {
  TempDir temp;
  fs::create_directories(temp / "site");
  write_text(temp / "site" / "index.html", page);
  vorel::test::RunOptions options;
  options.cwd = temp.path();
  // With -C site . the page sits at the root of the archive instead of under site/. The shell's -e
  // makes a failing tar fail the whole command.
  auto result = run_process({"/bin/sh", "-ec", "tar -cf web.tar -C site . && zstd -q web.tar"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  return read_text(temp / "web.tar.zst");
}

const std::string& real_engine() {
  // Read once, on first use, and kept until the program ends, so the returned reference stays
  // valid in every test.
  static const std::string bytes = read_text(vorel::test::resources_dir() / "vorel-engine");
  return bytes;
}

// A data folder, an update server and a driver context whose page and window are a FakeShell.
struct Rig {
  TempDir temp;
  fs::path data = temp / "data";
  FileServer server;
  fetch::HttpsFetcher fetcher;
  FakeShell shell;
  std::optional<driver::DriverSender> sender;
  // Members are initialised in the order of their declaration, and make_context uses temp, data,
  // server, fetcher, shell and sender. The context therefore has to stay below them; moved up, it
  // would be built from objects that do not exist yet.
  driver::DriverContext context = make_context();

  driver::DriverContext make_context() {
    fs::create_directories(data);
    // Sends the log to this rig's folder, where log_lines looks for it. Without it, the entries of
    // this test would not be found there.
    mod::record_data_folder(data);
    auto [first_sender, receiver] = driver::driver_channel();
    // The channel's first sender ends with this function, which leaves the copy in `sender` as the
    // one that keeps the channel open. Resetting that copy is how a test lets the driver loop end.
    sender.emplace(first_sender);
    auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text()).value();
    driver::DriverTimes times;
    // Shortens the wait before a busy page is asked again; the other times keep their defaults
    // unless a test sets them.
    times.busy_pause = milliseconds(10);
    return driver::DriverContext{data, vorel::test::resources_dir(), temp / "Vorel" / "vorel",
                                 server.url("/f"), kAsset, keys, fetcher, std::move(receiver), shell, times};
  }

  // Signs the manifest with a test key and serves its envelope where the driver looks.
  void publish(const json& release) {
    // The context accepts the built-in keys, so the test key has to be one of them. A second call
    // replaces the release served before, and envelope.json stays in the folder for tests that
    // tamper with it.
    write_text(temp / "manifest.json", release.dump());
    auto result = run_process({VOREL_TEST_RELEASE_TOOL, "sign",
                               (vorel::test::source_dir() / "tests/fixtures/keys/primary.key").string(),
                               (temp / "manifest.json").string(), (temp / "envelope.json").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    server.put("api/update/" + kAsset + ".json", read_text(temp / "envelope.json"));
  }
  // A check asks for the manifest once, so the number of requests for it is the number of checks
  // made.
  int checks() { return server.times_asked("api/update/" + kAsset + ".json"); }
  // Nothing is served under this name. An installation that starts therefore fails at its first
  // download with a known error, which lets the policy tests see that it started without
  // installing anything.
  std::string missing() const { return server.url("/f/missing"); }
  std::string missing_error() const { return missing() + ": HTTP 404"; }

  // The default "0.1" is low enough for the running shell; a test passes a high value such as
  // "99.0" to make the layer incompatible.
  json engine(const std::string& version, const std::string& min_shell = "0.1") const {
    return {{"version", version}, {"url", missing()}, {"sha256", kSomeDigest}, {"minShell", min_shell}};
  }
  json web(const std::string& version, const std::string& min_engine = "0.1") const {
    return {{"version", version}, {"url", missing()}, {"sha256", kSomeDigest}, {"minEngine", min_engine}};
  }
  json app(const std::string& version) const {
    return {{"version", version}, {"url", missing()}, {"sha256", kSomeDigest}};
  }
  void settings(const std::string& text) { write_text(data / "settings.json", text); }
  // Writes the failures as "layer:version", for instance "engine:9.0.0", and replaces what was
  // saved before. The state is read from the data folder, so this has to happen before the check
  // that should see it.
  void fail_before(std::vector<std::string> bad) { ASSERT_TRUE(swap::save_state(data, {std::nullopt, std::move(bad)})); }
};

json release(const std::string& version, std::initializer_list<std::pair<const char*, json>> layers,
             const std::string& asset = kAsset) {
  json value{{"version", version}, {"asset", asset}};
  // Layers that are not named are left out of the JSON altogether rather than written as null.
  for (const auto& [key, layer] : layers) value[key] = layer;
  return value;
}

}  // namespace

// --- policy -----------------------------------------------------------------------------------

TEST(UpdatePolicy, NothingToInstallIsLoggedWithItsReasonAndTheUserHearsUpToDate) {
  struct Case {
    std::string name;
    std::function<json(const Rig&)> release;
    std::vector<std::string> bad;
    std::string reason;  // empty: nothing logged
  };
  // In "nothing newer" the shell and the engine have exactly the running version and the web layer
  // an older one. An equal version is not an update, and as nothing was turned down, no reason is
  // logged.
  const std::vector<Case> cases = {
      {"another build", [](const Rig& r) { return release("9.9.9", {{"engine", r.engine("9.0.0")}}, "other-x64"); }, {}, "WrongAsset"},
      {"nothing newer",
       [](const Rig& r) { return release("9.9.9", {{"app", r.app(kShell)}, {"engine", r.engine(kShell)}, {"web", r.web("0.0.1")}}); },
       {}, ""},
      {"engine failed here", [](const Rig& r) { return release("9.9.9", {{"engine", r.engine("9.0.0")}}); }, {"engine:9.0.0"}, "FailedHereBefore"},
      {"shell failed here", [](const Rig& r) { return release("9.9.9", {{"app", r.app("9.0.0")}}); }, {"app:9.0.0"}, "FailedHereBefore"},
      {"engine needs a newer shell", [](const Rig& r) { return release("9.9.9", {{"engine", r.engine("9.0.0", "99.0")}}); }, {}, "Incompatible"},
      {"web needs a newer engine", [](const Rig& r) { return release("9.9.9", {{"web", r.web("9.0.0", "99.0")}}); }, {}, "Incompatible"},
      // The web layer is judged against the engine that will run: the installed one, since
      // the release's engine failed here before.
      {"incompatible outweighs failed",
       [](const Rig& r) { return release("9.9.9", {{"engine", r.engine("9.0.0")}, {"web", r.web("9.0.0", "9.0.0")}}); },
       {"engine:9.0.0"}, "Incompatible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig per case, because failures, the log and the recorded states would otherwise carry over
    // to the next one.
    Rig rig;
    rig.fail_before(c.bad);
    rig.publish(c.release(rig));
    const std::vector<std::string> expected_log =
        c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{"9.9.9 is not installed here: " + c.reason};

    // The second argument says whether the user asked. A check on schedule writes its reason to
    // the log and leaves the page alone; the user's check does the same and also answers the page.
    driver::run_check(rig.context, false);
    EXPECT_TRUE(rig.shell.states().empty());
    driver::run_check(rig.context, true);
    EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"up-to-date"});
    // Both checks log the reason, so a case with one leaves two lines and a case without leaves
    // none.
    EXPECT_EQ(log_lines(rig.data).size(), 2 * expected_log.size());
    if (!c.reason.empty()) {
      EXPECT_EQ(log_lines(rig.data).back(), expected_log.back());
    }
    EXPECT_FALSE(rig.context.offer);
    // "Up-to-date" answers a single question and is not remembered, so a page that reloads later
    // does not get it again.
    EXPECT_FALSE(rig.context.last_state);
  }
}

TEST(UpdatePolicy, AMissingReleaseIsUpToDateAndAFailedFetchIsLoggedAndShown) {
  Rig rig;  // nothing published: the manifest address answers 404
  driver::run_check(rig.context, false);
  driver::run_check(rig.context, true);
  // Two checks ran and one answer was given, to the check the user asked for.
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"up-to-date"});
  EXPECT_TRUE(log_lines(rig.data).empty());

  rig.context.base = rig.server.url("/status/503");
  const std::string error = rig.context.base + "/api/update/" + kAsset + ".json: HTTP 503";
  driver::run_check(rig.context, false);
  driver::run_check(rig.context, true);
  // The page gets the short form, "HTTP 503", while the log also has the full address. The failure
  // is logged for both checks and shown for the second.
  EXPECT_EQ(rig.shell.states(), (std::vector<std::string>{"up-to-date", "failed HTTP 503"}));
  EXPECT_EQ(log_lines(rig.data), (std::vector<std::string>{"check: " + error, "check: " + error}));

  rig.context.base = rig.server.url("/f");
  rig.publish(release("9.9.9", {{"engine", rig.engine("9.0.0")}}));
  std::string envelope = read_text(rig.temp / "envelope.json");
  // The version changes from 9.9.9 to 9.9.8 after signing. It would still be newer than what runs,
  // so the signature alone stands in its way.
  envelope.replace(envelope.find("9.9.9"), 5, "9.9.8");
  rig.server.put("api/update/" + kAsset + ".json", envelope);
  driver::run_check(rig.context, true);
  EXPECT_EQ(rig.shell.states().back(), "failed signature does not verify");
  EXPECT_EQ(log_lines(rig.data).back(), "check: signature does not verify");
}

// An offer is made once, replayed while it stands, dropped by Later and made again later.
TEST(UpdatePolicy, AskingOffersOnceAndReplaysTheOfferUntilLater) {
  Rig rig;
  rig.settings(R"({"lang": "en", "autoUpdate": false})");
  // The web layer needs engine 9.1.0, which is not installed but comes with the same release. It
  // is judged against the engine that would run after the update, so both go into one plan.
  rig.publish(release("9.0.0", {{"engine", rig.engine("9.1.0")}, {"web", rig.web("9.2.0", "9.1.0")}}));
  const std::string asked = "9.2.0 is available (updates are set to ask)";  // the web version is offered

  driver::run_check(rig.context, false);
  // The release is 9.0.0, its engine 9.1.0 and its web layer 9.2.0. With a web layer in the plan,
  // its version is the one the page shows.
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"available 9.2.0"});
  EXPECT_EQ(log_lines(rig.data), std::vector<std::string>{asked});
  ASSERT_TRUE(rig.context.offer);
  const auto* plan = std::get_if<driver::ComponentsPlan>(&rig.context.offer->plan);
  ASSERT_TRUE(plan && plan->engine && plan->web);
  EXPECT_EQ(plan->engine->version, "9.1.0");

  // The check does not make a second offer or log line for a release that is already on offer; the
  // page just hears the standing offer again.
  driver::handle_message(rig.context, UiIn::Check);  // already known: the offer again
  driver::handle_message(rig.context, UiIn::Hello);
  EXPECT_EQ(rig.shell.states(), (std::vector<std::string>{"available 9.2.0", "available 9.2.0", "available 9.2.0"}));
  EXPECT_EQ(log_lines(rig.data), std::vector<std::string>{asked});

  // Later drops both the offer and the remembered state. The Hello that follows has nothing to
  // replay and the Update nothing to install, so the count stays at three.
  driver::handle_message(rig.context, UiIn::Later);
  driver::handle_message(rig.context, UiIn::Hello);
  driver::handle_message(rig.context, UiIn::Update);  // no offer: nothing
  EXPECT_EQ(rig.shell.states().size(), 3u);
  EXPECT_FALSE(rig.context.offer);
  EXPECT_FALSE(rig.context.last_state);

  // Later is no lasting refusal: the same release is offered and logged again at the next check.
  driver::run_check(rig.context, false);
  EXPECT_EQ(log_lines(rig.data), (std::vector<std::string>{asked, asked}));
  const auto before_update = rig.shell.states().size();
  driver::handle_message(rig.context, UiIn::Update);  // installs; the engine's address answers 404
  const auto states = rig.shell.states();
  // Keeps what was sent after the Update message and leaves out the offers before it.
  const std::vector<std::string> after(states.begin() + before_update, states.end());
  // The offer is cleared before the download is announced. The page is told 9.2.0, the version it
  // was offered, while the log line below speaks of release 9.0.0.
  EXPECT_EQ(after, (std::vector<std::string>{"clear", "downloading 9.2.0", "failed HTTP 404"}));
  EXPECT_EQ(log_lines(rig.data).back(), "install of 9.0.0 failed: " + rig.missing_error());
  EXPECT_FALSE(rig.context.offer);
  ASSERT_TRUE(rig.context.last_state);
  // The failure was sent last but not recorded, so a page that reloads now gets "clear" and not an
  // old error.
  EXPECT_EQ(told(rig.context.last_state->state), "clear");
}

TEST(UpdatePolicy, CriticalOrNotAskingReleasesInstallAtOnce) {
  struct Case {
    std::optional<std::string> settings;
    bool critical;
  };
  // Only a JSON false asks the user first, and a critical release goes ahead even then. A string
  // "false", 0, null, a file that is not an object and one that does not parse all count as not
  // asking.
  const Case cases[] = {
      {R"({"autoUpdate": false})", true},
      {std::nullopt, false},
      {R"({"autoUpdate": true})", false},
      {R"({"autoUpdate": "false"})", false},
      {R"({"autoUpdate": 0})", false},
      {R"({"autoUpdate": null})", false},
      {R"([false])", false},
      {R"({"autoUpdate": false)", false},  // not JSON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("<no settings.json>"));
    Rig rig;
    if (c.settings) rig.settings(*c.settings);
    json published = release("9.0.0", {{"web", rig.web("9.2.0")}});
    published["critical"] = c.critical;
    rig.publish(published);
    driver::run_check(rig.context, false);
    // There is no "available" in between: the download starts within the check itself, although
    // the user did not ask for it.
    EXPECT_EQ(rig.shell.states(), (std::vector<std::string>{"downloading 9.2.0", "failed HTTP 404"}));
    EXPECT_EQ(log_lines(rig.data), std::vector<std::string>{"install of 9.0.0 failed: " + rig.missing_error()});
    EXPECT_FALSE(rig.context.offer);
  }
}

TEST(UpdatePolicy, ANewerShellGoesFirstAndTheEngineFollowsWhenTheShellCannot) {
  Rig rig;
  rig.settings(R"({"autoUpdate": false})");
  rig.publish(release("9.0.0", {{"app", rig.app("9.0.0")}, {"engine", rig.engine("9.1.0")}}));
  driver::run_check(rig.context, true);
  ASSERT_TRUE(rig.context.offer);
  // The plan holds either the shell or the components, not both. With a newer shell in the
  // release, the engine 9.1.0 is left out of this offer.
  EXPECT_TRUE(std::holds_alternative<manifest::AppLayer>(rig.context.offer->plan));
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"available 9.0.0"});

  // With that shell version failed here, the same release brings the engine.
  driver::handle_message(rig.context, UiIn::Later);
  rig.fail_before({"app:9.0.0"});
  driver::run_check(rig.context, true);
  ASSERT_TRUE(rig.context.offer);
  const auto* plan = std::get_if<driver::ComponentsPlan>(&rig.context.offer->plan);
  // The failed shell no longer takes the place of the components, so the plan becomes the engine
  // alone and the offered version changes from 9.0.0 to 9.1.0.
  ASSERT_TRUE(plan && plan->engine && !plan->web);
  EXPECT_EQ(rig.shell.states().back(), "available 9.1.0");
}

// --- the loop ---------------------------------------------------------------------------------

TEST(UpdateDriver, AReloadedPageSeesTheLastStateButNotAnOldUpdated) {
  Rig rig;
  auto hello_tells = [&] {
    // Compares the number of states before and after, because a replayed state has the same text
    // as an earlier one and could not be told apart by looking at the last entry.
    const auto before = rig.shell.states().size();
    driver::handle_message(rig.context, UiIn::Hello);
    const auto states = rig.shell.states();
    return states.size() == before ? std::string("nothing") : states.back();
  };
  EXPECT_EQ(hello_tells(), "nothing");
  driver::send_state(rig.context, ui::Updated{"1.4.0"}, true);
  // The recorded time is moved back instead of waiting. After 10 seconds "updated" is still
  // replayed; after 40 it is too old and a reloading page hears nothing.
  rig.context.last_state->at -= std::chrono::seconds(10);
  EXPECT_EQ(hello_tells(), "updated 1.4.0");
  rig.context.last_state->at -= std::chrono::seconds(30);  // sent 40 seconds ago
  EXPECT_EQ(hello_tells(), "nothing");

  driver::send_state(rig.context, ui::Available{"9.0.0"}, true);
  // The last argument decides whether a state is remembered. This one reaches the page but leaves
  // the offer in place as the state to replay.
  driver::send_state(rig.context, ui::UpToDate{}, false);  // not recorded
  rig.context.last_state->at -= std::chrono::hours(2);    // only "updated" grows old
  EXPECT_EQ(hello_tells(), "available 9.0.0");
}

TEST(UpdateDriver, ARepeatedPushNoticeChecksOnceUntilItsTimeHasPassed) {
  Rig rig;
  // The engine on offer has the running version, so a check fetches the manifest and ends there,
  // with no installation to disturb the counts.
  rig.publish(release("9.9.9", {{"engine", rig.engine(kShell)}}));
  const auto far = driver::Clock::now() + std::chrono::hours(100);
  // Far beyond any normal schedule, so a change to next_check cannot go unnoticed.
  rig.context.next_check = far;

  driver::handle_message(rig.context, driver::Push{"release 9.9.9"});
  EXPECT_EQ(rig.checks(), 1);
  EXPECT_LT(rig.context.next_check, far);  // a push check moves the schedule
  // The next check lands about one period from now; five minutes of slack keep the bound from
  // being too tight.
  EXPECT_GT(rig.context.next_check, driver::Clock::now() + rig.context.times.period - std::chrono::minutes(5));
  driver::handle_message(rig.context, driver::Push{"release 9.9.9"});
  EXPECT_EQ(rig.checks(), 1);
  // Backdates the remembered notice by exactly the repeat time, after which the same text counts
  // as new.
  rig.context.last_push->second -= rig.context.times.push_repeat;  // the same notice, 10 s later
  driver::handle_message(rig.context, driver::Push{"release 9.9.9"});
  EXPECT_EQ(rig.checks(), 2);
  // A different text is not a repeat, and a Reconnect checks regardless of earlier notices, since
  // one may have been missed while the channel was down. Two more checks bring the count from 2 to
  // 4.
  driver::handle_message(rig.context, driver::Push{"release 9.9.10"});
  driver::handle_message(rig.context, driver::Reconnect{});
  EXPECT_EQ(rig.checks(), 4);

  rig.context.next_check = far;
  // None of these messages leads to a check. With no offer and no staged shell, Update and Restart
  // have nothing to act on.
  for (UiIn decision : {UiIn::Hello, UiIn::Later, UiIn::Idle, UiIn::Busy, UiIn::Restart, UiIn::Update})
    driver::handle_message(rig.context, decision);
  EXPECT_EQ(rig.checks(), 4);
  driver::handle_message(rig.context, UiIn::Check);  // the user's check leaves the schedule alone
  EXPECT_EQ(rig.checks(), 5);
  EXPECT_EQ(rig.context.next_check, far);
  // Five checks, one answer: push notices and reconnects check silently, and the page is told
  // after its own Check.
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"up-to-date"});
}

TEST(UpdateDriver, TheLoopTakesSetAsideMessagesFirstChecksOnScheduleAndEndsWithItsSenders) {
  Rig rig;
  rig.publish(release("9.9.9", {{"engine", rig.engine(kShell)}}));
  rig.context.times.first_check = milliseconds(100);
  // Set before the loop's thread starts, so no locking is needed. The loop must handle it ahead of
  // the channel and the schedule.
  rig.context.pending.push_back(UiIn::Check);
  auto loop = std::async(std::launch::async, [&] { driver::run_driver(rig.context); });

  ASSERT_TRUE(eventually([&] { return rig.checks() == 2; }));  // the set-aside Check, then the schedule
  // The second notice repeats the first within the repeat time, so the pair adds one check.
  rig.sender->send(driver::Push{"n"});
  rig.sender->send(driver::Push{"n"});
  // Messages already in the channel are still handled after the last sender is gone, and then the
  // loop ends. That gives 2 + 1 = 3 checks.
  rig.sender.reset();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(rig.checks(), 3);
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"up-to-date"});
  EXPECT_TRUE(rig.context.pending.empty());
}

TEST(UpdateDriver, ARestartTheWindowDoesNotAnswerClearsThePageAndConsumesTheStagedShell) {
  Rig rig;
  // Stands for a shell that is downloaded and waits for a restart; the folders do not have to
  // exist, as the window's side refuses before they matter.
  rig.context.staged = swap::StagedApp{"9.0.0", rig.temp / "Vorel", rig.temp / "Vorel.new"};
  rig.publish(release("9.0.0", {{"app", rig.app("9.0.0")}}));
  driver::handle_message(rig.context, UiIn::Check);  // the staged release: known, not installed again
  EXPECT_TRUE(rig.shell.states().empty());

  driver::handle_message(rig.context, UiIn::Restart);
  // The first Restart takes the staged shell even though it fails, so the second finds nothing and
  // adds neither a state nor a log line.
  driver::handle_message(rig.context, UiIn::Restart);  // consumed by the first
  EXPECT_EQ(rig.shell.states(), std::vector<std::string>{"clear"});
  EXPECT_FALSE(rig.context.staged);
  ASSERT_TRUE(rig.context.last_state);
  EXPECT_EQ(told(rig.context.last_state->state), "clear");
  EXPECT_EQ(log_lines(rig.data),
            (std::vector<std::string>{"restarting into 9.0.0", "restart failed: the window did not answer"}));
}

// --- the push channel -------------------------------------------------------------------------

namespace {

// An update server's push feed: `handler` answers every GET.
class FeedServer {
 public:
  explicit FeedServer(httplib::Server::Handler handler) {
    server_.Get(".*", std::move(handler));
    // Binding comes before the thread starts, so the port is known as soon as the constructor
    // returns and base() can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~FeedServer() {
    // Stopping first lets listen_after_bind return; joining without it would wait forever, and a
    // std::thread destroyed while still joinable ends the program.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Answers with an event stream of these pieces, each written on its own, then ends it.
void stream(httplib::Response& response, std::vector<std::string> pieces) {
  // The provider runs after the handler has returned, so it holds its own copy of the pieces.
  // Returning false when a write fails ends the response, for instance when the client has hung
  // up.
  response.set_chunked_content_provider("text/event-stream", [pieces](size_t, httplib::DataSink& sink) {
    for (const auto& piece : pieces)
      if (!sink.write(piece.data(), piece.size())) return false;
    sink.done();
    return true;
  });
}

std::vector<std::string> notices(driver::DriverReceiver& receiver) {
  std::vector<std::string> texts;
  for (;;) {
    // A deadline of now means no waiting: messages already queued are taken, and the first result
    // that is not a message ends the loop.
    auto received = receiver.receive_until(driver::Clock::now());
    auto* message = std::get_if<driver::DriverMessage>(&received);
    if (!message) return texts;
    auto* push = std::get_if<driver::Push>(message);
    texts.push_back(push ? push->text : "<not a push>");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed blocks aside (256 MiB by default) before it reuses them: the
// peak would show that, not what the push reader holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

}  // namespace

TEST(PushChannel, DataLinesBecomeNoticesAndNothingElseDoes) {
  std::mutex mutex;
  std::string query, accept, agent;
  FeedServer feed([&](const httplib::Request& request, httplib::Response& response) {
    {
      // Handlers run on the server's threads, so what they record is shared with the test under
      // this mutex.
      std::lock_guard lock(mutex);
      query = request.path + "?asset=" + request.get_param_value("asset") + "&v=" + request.get_param_value("v");
      accept = request.get_header_value("Accept");
      agent = request.get_header_value("User-Agent");
    }
    // The pieces "da", "ta: spl" and "it" form one line, so lines have to be put together across
    // reads. One space after the colon is dropped and further ones are kept; a carriage return is
    // removed; the field name must be lower case and start the line. An empty "data:" still gives
    // a notice, with empty text.
    stream(response, {": a comment\n", "event: release\n", "id: 7\n", "data: one\n", "data:two\r\n", "\n", "da", "ta: spl",
                      "it\n", "data:  three\n", "data:\n", "DATA: shouted\n", " data: indented\n", "data: last\r\n"});
  });
  auto [sender, receiver] = driver::driver_channel();
  auto attempt = driver::read_push_stream(driver::push_url(feed.base(), kAsset), sender, 30);
  // A server that ends its stream in an orderly way is not a failure.
  EXPECT_FALSE(attempt.error) << *attempt.error;
  EXPECT_TRUE(attempt.delivered);
  // Each data line is a notice of its own. "one" and "two" belong to one event by the event-stream
  // format but are not joined, and no blank line is needed to deliver "last".
  EXPECT_EQ(notices(receiver), (std::vector<std::string>{"one", "two", "split", " three", "", "last"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(query, "/api/update/stream?asset=" + kAsset + "&v=" + kShell);
  EXPECT_EQ(accept, "text/event-stream");
  EXPECT_EQ(agent, "Vorel/" + kShell);
}

// A server that streams one endless line must not make the shell hold all of it.
TEST(PushChannel, AnEndlessLineIsNotKept) {
  constexpr size_t kChunk = 64 * 1024, kChunks = 1024;  // 64 MiB without a line feed
  FeedServer feed([&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      const std::string run(kChunk, 'x');
      bool ok = sink.write("data: ", 6);
      for (size_t i = 0; ok && i < kChunks; ++i) ok = sink.write(run.data(), run.size());
      // The line feed ends the long line at last, and the ordinary line behind it shows that the
      // reader finds its way back.
      const std::string after = "\ndata: after\n";
      if (!ok || !sink.write(after.data(), after.size())) return false;
      sink.done();
      return true;
    });
  });
  // Writing 5 here makes Linux reset the peak resident size to the current one. Otherwise memory
  // used by earlier tests would already be in the peak and could hide growth.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmHWM");
  // Guards against the -1 of a missing entry, which would make the difference below meaningless.
  ASSERT_GT(before, 0);
  auto [sender, receiver] = driver::driver_channel();
  auto attempt = driver::read_push_stream(driver::push_url(feed.base(), kAsset), sender, 30);
  EXPECT_FALSE(attempt.error) << *attempt.error;
  // 32 MiB is half of what the server sends in that one line, so a reader that stored the line
  // could not pass, while buffers and allocator overhead have room.
  EXPECT_LT(status_kib("VmHWM") - before, 32 * 1024) << "the peak grew by this many KiB";
  const auto texts = notices(receiver);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "after");
  // Whether the beginning of the long line becomes a notice is left open; its full length must not
  // appear.
  for (const auto& text : texts) EXPECT_LT(text.size(), kChunk * kChunks);
}

// A server that streams notices faster than the driver takes them must not fill memory.
TEST(PushChannel, AFloodOfNoticesIsNotQueuedWithoutEnd) {
  std::string lines;
  for (int i = 0; i < 100'000; ++i) lines += "data: release " + std::to_string(i) + "\n";
  FeedServer feed([&](const httplib::Request&, httplib::Response& response) { stream(response, {lines}); });
  auto [sender, receiver] = driver::driver_channel();
  auto attempt = driver::read_push_stream(driver::push_url(feed.base(), kAsset), sender, 30);
  EXPECT_FALSE(attempt.error) << *attempt.error;
  EXPECT_TRUE(attempt.delivered);
  const auto texts = notices(receiver);
  // Of 100000 notices fewer than 1000 may wait in the channel. The first one is kept, so it is the
  // later ones that get dropped when the queue is full.
  EXPECT_LT(texts.size(), 1000u);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "release 0");
  // Taken by the driver, they make room for the next.
  EXPECT_TRUE(sender.send(driver::Push{"later"}));
  EXPECT_EQ(notices(receiver), std::vector<std::string>{"later"});
}

TEST(PushChannel, AnErrorStatusNamesTheAddressAndStatus) {
  FeedServer feed([](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    // The body looks like a notice on purpose: with an error status it must not be read as one.
    response.set_content("data: not a notice\n", "text/event-stream");
  });
  const std::string url = driver::push_url(feed.base(), kAsset);
  auto [sender, receiver] = driver::driver_channel();
  auto attempt = driver::read_push_stream(url, sender, 30);
  EXPECT_EQ(attempt.error, url + ": HTTP 503");
  EXPECT_FALSE(attempt.delivered);
  EXPECT_TRUE(notices(receiver).empty());
}

// Unreachable server: one log line for the whole run of failures, a Reconnect after every
// pause, and the thread ends once the driver is gone.
TEST(PushChannel, AnUnreachableServerIsLoggedOncePerRunAndReconnectedAfterEachPause) {
  // The port is free and stays without a listener, so each connection attempt fails quickly.
  const auto free_port = vorel::platform::probe_loopback_port(0);
  ASSERT_TRUE(free_port) << free_port.error();
  const std::string url = driver::push_url("http://127.0.0.1:" + std::to_string(*free_port), kAsset);

  // With 60 seconds no attempt lasts long enough to count as good and the failures form one run;
  // with 0 each attempt does, and each failure starts a new run.
  for (const milliseconds good_spell : {milliseconds(60'000), milliseconds(0)}) {
    SCOPED_TRACE(good_spell.count());
    TempDir temp;
    mod::record_data_folder(temp.path());
    auto channel = driver::driver_channel();
    // In an optional, so that the receiving end can be destroyed while the push thread still runs.
    std::optional<driver::DriverReceiver> receiver(std::move(channel.second));
    const driver::PushTimes times{milliseconds(5), milliseconds(20), good_spell, 30};
    auto pushing = std::async(std::launch::async,
                              [&, sender = channel.first] { driver::run_push_channel(url, sender, times); });

    for (int i = 0; i < 5; ++i) {
      auto received = receiver->receive_until(driver::Clock::now() + std::chrono::seconds(30));
      ASSERT_TRUE(std::holds_alternative<driver::DriverMessage>(received));
      EXPECT_TRUE(std::holds_alternative<driver::Reconnect>(std::get<driver::DriverMessage>(received)));
    }
    // With the receiver gone the next send fails, and this is the signal for the push thread to
    // end.
    receiver.reset();
    ASSERT_EQ(pushing.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    const auto lines = log_lines(temp.path());
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("push channel: " + url + ": ")) << line;
    if (good_spell.count() > 0) {
      // Five reconnects were received, so at least five failures happened, yet they left a single
      // line.
      EXPECT_EQ(lines.size(), 1u);
    } else {
      EXPECT_GE(lines.size(), 5u);  // every attempt counts as a good spell: each failure is new
    }
  }
}

// --- the hot patch ----------------------------------------------------------------------------

namespace {

fs::path running_exe(const vorel::engine::Engine& engine) {
  // On Linux this link names the file the process was started from, with symbolic links resolved,
  // so it is compared with canonical paths. The process has to be alive.
  return fs::read_symlink("/proc/" + std::to_string(engine.process()->child.pid()) + "/exe");
}

store::Status status_of(const fs::path& data, store::ComponentLayer layer, const std::string& version) {
  auto meta = store::read_meta(store::component_dir(data, layer, version));
  // Metadata that cannot be read fails the test here; the Bad returned after that merely lets the
  // caller go on.
  EXPECT_TRUE(meta) << version;
  return meta ? meta->status : store::Status::Bad;
}

manifest::Manifest components_release(const std::string& version) {
  manifest::Manifest release;
  // The layers stay empty, as apply_components gets what it installs from the plan passed beside
  // the release.
  release.version = version;
  release.asset = kAsset;
  return release;
}

std::string page_at(uint16_t port) {
  auto response = vorel::http::loopback_request(
      {.port = port, .method = "GET", .path = "/index.html", .headers = {}, .body = {}});
  return response ? response->body : "<no answer>";
}

}  // namespace

TEST(HotPatch, ANewEngineGoesIntoServiceWhenItAnswers) {
  Rig rig;
  const std::string compressed = zstd_of(real_engine());
  // The address serves the compressed file, while the digest is that of the engine once
  // decompressed.
  const manifest::EngineLayer layer{"1.4.0", rig.server.put("engine.zst", compressed),
                                    fetch::sha256_hex(real_engine()), 0, {}, "0.1"};
  auto result = driver::apply_components(rig.context, components_release("1.4.0"), {layer, std::nullopt});

  ASSERT_TRUE(std::holds_alternative<driver::Done>(result)) << std::get<std::string>(result);
  EXPECT_EQ(rig.shell.states(), (std::vector<std::string>{"updating", "updated 1.4.0"}));
  // The swap flag is up before the window is asked to stop the engine and down again when the
  // update is over, so the planned stop falls within the marked time.
  EXPECT_TRUE(rig.shell.swap_flag_at_stop);
  EXPECT_FALSE(vorel::engine::engine_swap_in_progress());
  EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Engine, "1.4.0"), store::Status::Confirmed);
  EXPECT_TRUE(logged(rig.data, "engine 1.4.0 downloaded (Full { bytes: " + std::to_string(compressed.size()) + " })"));
  EXPECT_EQ(log_lines(rig.data).back(), "hot patch 1.4.0 is running");
  ASSERT_EQ(rig.shell.swapped.size(), 1u);
  auto& [engine, reload] = rig.shell.swapped[0];
  // The page can stay as it is when just the engine changes.
  EXPECT_FALSE(reload);
  // Asked after the update has returned: the engine was handed to the window's side and keeps
  // running there.
  EXPECT_TRUE(vorel::http::engine_healthy(engine.port()));
  EXPECT_EQ(running_exe(engine),
            fs::canonical(store::component_dir(rig.data, store::ComponentLayer::Engine, "1.4.0") / "vorel-engine"));
  ASSERT_TRUE(rig.context.last_state);
  EXPECT_EQ(told(rig.context.last_state->state), "updated 1.4.0");
}

// The new engine arrives as a patch against the one that runs (here the one shipped with
// the shell, of the shell's version): only the patch is fetched.
TEST(HotPatch, ANewEngineArrivesByPatchFromTheRunningOne) {
  Rig rig;
  // Bytes appended to the executable are not loaded, so it runs as before, but its size and digest
  // differ from the engine that is installed.
  const std::string newer = real_engine() + std::string(4096, '\x5a');  // still the same program
  write_text(rig.temp / "old", real_engine());
  write_text(rig.temp / "new", newer);
  auto made = run_process({VOREL_TEST_RELEASE_TOOL, "patch", (rig.temp / "old").string(), (rig.temp / "new").string(),
                           (rig.temp / "engine.patch").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string patch = read_text(rig.temp / "engine.patch");
  // The patch starts from the shell's own version, because no engine component is installed and
  // the shipped engine is the one in service.
  const manifest::Patch from_running{std::string(vorel::config::kShellVersion), rig.server.put("engine.patch", patch),
                                     fetch::sha256_hex(patch), 0};
  // The full address answers 404, so falling back could not succeed and a finished update proves
  // that the patch was applied.
  const manifest::EngineLayer layer{"1.4.0", rig.missing(), fetch::sha256_hex(newer), 0, {from_running}, "0.1"};
  auto result = driver::apply_components(rig.context, components_release("1.4.0"), {layer, std::nullopt});

  ASSERT_TRUE(std::holds_alternative<driver::Done>(result)) << std::get<std::string>(result);
  EXPECT_TRUE(logged(rig.data, "engine 1.4.0 downloaded (Patch { bytes: 0 })"));
  EXPECT_EQ(read_text(store::component_dir(rig.data, store::ComponentLayer::Engine, "1.4.0") / "vorel-engine"), newer);
  ASSERT_EQ(rig.shell.swapped.size(), 1u);
  EXPECT_TRUE(vorel::http::engine_healthy(rig.shell.swapped[0].first.port()));
}

// A new engine that fails is marked bad and listed as failed; the previous engine runs
// again: the confirmed component when there is one, else the one shipped with the shell.
TEST(HotPatch, AFailingEngineIsRefusedAndThePreviousOneRunsAgain) {
  // Reports that it is ready and then stays alive in cat, which waits for input: the process looks
  // healthy but nothing listens on the port. The second script ends before it reports anything.
  const std::string no_health = "#!/bin/sh\necho \"VOREL_READY $PORT\"\nexec /bin/cat >/dev/null\n";
  const std::string exits = "#!/bin/sh\necho warming up\nexit 3\n";
  struct Case {
    std::string script;
    bool previous_component;
    bool with_web;
  };
  // The two cases cover both previous engines: a confirmed component with a web layer in the plan,
  // and the shipped engine without one.
  const Case cases[] = {{no_health, true, true}, {exits, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous_component);
    Rig rig;
    if (c.previous_component) {
      ASSERT_TRUE(stage::stage_engine(rig.data, {"1.4.0", "", "", 0, {}, "0.1"}, real_engine()));
      // Staging alone does not make an engine the one to return to; it has to be confirmed.
      ASSERT_TRUE(store::set_status(rig.data, store::ComponentLayer::Engine, "1.4.0", store::Status::Confirmed));
    }
    driver::ComponentsPlan plan;
    plan.engine = manifest::EngineLayer{"1.5.0", rig.server.put("bad.zst", zstd_of(c.script)),
                                        fetch::sha256_hex(c.script), 0, {}, "0.1"};
    // Declared after the rig, so the threads are joined before the rig goes away.
    std::vector<std::jthread> page;
    if (c.with_web) {
      const std::string archive = web_archive("<p>1.5.0</p>");
      // The web layer needs engine 1.5.0, the one that fails, so it cannot stay behind on its own
      // and is refused together with it. Unlike the engine's, its digest covers the archive as it
      // travels.
      plan.web = manifest::WebLayer{"1.5.0", rig.server.put("web.tar.zst", archive), fetch::sha256_hex(archive), 0, "1.5.0"};
      // The page answers that it is idle from a thread, since this callback runs inside
      // send_state. The thread has its own copy of the sender.
      rig.shell.on_web_ready = [&] { page.emplace_back([s = *rig.sender] { s.send(UiIn::Idle); }); };
    }
    auto result = driver::apply_components(rig.context, components_release("1.5.0"), plan);

    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    const std::string message = std::get<std::string>(result);
    ASSERT_TRUE(message.starts_with("rolled back: ")) << message;
    // 13 is the length of "rolled back: ".
    const std::string error = message.substr(13);
    EXPECT_FALSE(error.ends_with('\n'));
    if (c.script == no_health) {
      EXPECT_EQ(error, "the engine started but did not answer /health");
    }
    const std::string refused = c.with_web ? "engine:1.5.0, web:1.5.0" : "engine:1.5.0";
    // The start error may span lines (the engine's last output); the log keeps one line per
    // entry, its line breaks written as \n.
    std::string logged_error;
    // Builds the text the log should hold: a start error of two lines, "a" and "b", is expected as
    // a\nb with a visible backslash and n.
    for (char ch : error) logged_error += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    EXPECT_TRUE(read_text(rig.data / "ota.log").ends_with(" hot patch refused (" + refused + "): " + logged_error + "\n"))
        << read_text(rig.data / "ota.log");

    EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Engine, "1.5.0"), store::Status::Bad);
    // The failures are read back from the data folder, where the next check would find them, with
    // the engine listed before the web layer.
    auto bad = swap::load_state(rig.data).bad;
    std::vector<std::string> failed{"engine:1.5.0"};
    if (c.with_web) {
      failed.push_back("web:1.5.0");
      EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Web, "1.5.0"), store::Status::Bad);
    }
    EXPECT_EQ(bad, failed);

    // The page is asked first when a web layer is involved. "Updating" then ends in "clear" and
    // not in "updated", as the old version is back.
    std::vector<std::string> states = c.with_web ? std::vector<std::string>{"web-ready 1.5.0"} : std::vector<std::string>{};
    states.insert(states.end(), {"updating", "clear"});
    EXPECT_EQ(rig.shell.states(), states);
    EXPECT_FALSE(vorel::engine::engine_swap_in_progress());
    // One engine is handed over, the previous one. The failing engine does not reach the window.
    ASSERT_EQ(rig.shell.swapped.size(), 1u);
    auto& [engine, reload] = rig.shell.swapped[0];
    EXPECT_FALSE(reload);
    EXPECT_TRUE(vorel::http::engine_healthy(engine.port()));
    const fs::path previous = c.previous_component
                                  ? store::component_dir(rig.data, store::ComponentLayer::Engine, "1.4.0") / "vorel-engine"
                                  : vorel::test::resources_dir() / "vorel-engine";
    EXPECT_EQ(running_exe(engine), fs::canonical(previous));
  }
}

TEST(HotPatch, AnEngineThisShellDoesNotOwnIsLeftAlone) {
  struct Case {
    std::expected<bool, std::string> stop_answer;
    std::string message;
  };
  // The driver's text for a missing answer is passed on unchanged, while the answer false gets a
  // sentence of its own.
  const Case cases[] = {
      {false, "the engine belongs to another Vorel process: left alone"},
      {std::unexpected(std::string(driver::kNoAnswer)), "the window did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Rig rig;
    rig.shell.stop_answer = c.stop_answer;
    // Already staged: used as it is (its address would answer 404).
    ASSERT_TRUE(stage::stage_engine(rig.data, {"1.4.0", "", "", 0, {}, "0.1"}, real_engine()));
    const manifest::EngineLayer layer{"1.4.0", rig.missing(), fetch::sha256_hex(real_engine()), 0, {}, "0.1"};
    auto result = driver::apply_components(rig.context, components_release("1.4.0"), {layer, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // There is no "rolled back: " here: the running engine was not stopped, so there was nothing
    // to restore.
    EXPECT_EQ(std::get<std::string>(result), c.message);
    EXPECT_EQ(rig.shell.states(), (std::vector<std::string>{"updating", "clear"}));
    EXPECT_EQ(rig.shell.stops, 1);
    EXPECT_TRUE(rig.shell.swapped.empty());
    EXPECT_FALSE(fs::exists(rig.data / "settings.json")) << "an engine was started";
    // The new engine did not fail, it had no chance to start. It stays staged and off the list of
    // failures, so a later attempt can use it.
    EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Engine, "1.4.0"), store::Status::Staged);
    EXPECT_TRUE(swap::load_state(rig.data).bad.empty());
    EXPECT_FALSE(vorel::engine::engine_swap_in_progress());
  }
}

// The page is asked before a web update reloads it: an idle or silent page gets it, a busy
// one holds it back until the limit, and whatever else it says waits for the driver loop.
TEST(HotPatch, AWebUpdateWaitsForThePage) {
  const std::string archive = web_archive("<p>web 1.4.0</p>");
  const std::string busy_line = "the editor is busy: the web update waits for the next check";
  struct Case {
    std::string name;
    std::vector<UiIn> answers;  // to each web-ready in turn; the last one repeats
    std::vector<driver::DriverMessage> before;  // already waiting in the channel
    bool close_channel;
    bool done;
    size_t web_readies;  // at least
  };
  // Pages that go idle or stay silent get the update, while one that stays busy or whose channel
  // is closed has it postponed. The number is how often the page is asked at the least: twice busy
  // and once idle makes three.
  const std::vector<Case> cases = {
      {"busy twice, then idle", {UiIn::Busy, UiIn::Busy, UiIn::Idle}, {}, false, true, 3},
      {"silent", {}, {}, false, true, 1},
      {"other messages first", {UiIn::Idle}, {UiIn::Hello, driver::Push{"n"}, UiIn::Check, driver::Reconnect{}}, false, true, 1},
      {"busy past the limit", {UiIn::Busy}, {}, false, false, 1},
      {"gone", {}, {}, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Silence is tested with a short wait of 300 ms. Where an answer is coming, 20 seconds keep a
    // slow machine from being mistaken for a silent page.
    rig.context.times.page_answer = c.answers.empty() ? milliseconds(300) : std::chrono::seconds(20);
    rig.context.times.busy_limit = milliseconds(150);
    rig.context.times.busy_pause = milliseconds(20);
    std::vector<std::jthread> page;
    size_t next = 0;
    rig.shell.on_web_ready = [&] {
      // Returns before the sender is touched, which matters in the case "gone", where it has been
      // reset.
      if (c.answers.empty()) return;
      // The index stops at the last answer, so {Busy} stays busy however often it is asked, and
      // {Busy, Busy, Idle} is idle from the third time on.
      const UiIn answer = c.answers[std::min(next++, c.answers.size() - 1)];
      page.emplace_back([s = *rig.sender, answer] { s.send(answer); });
    };
    // These are queued ahead of the page's answer, so the driver has to read past them to find it.
    for (const auto& message : c.before) rig.sender->send(message);
    // A closed channel is not the same as silence: the driver is on its way out, so the update is
    // postponed and not forced on the page.
    if (c.close_channel) rig.sender.reset();

    driver::ComponentsPlan plan;
    plan.web = manifest::WebLayer{"1.4.0", rig.server.put("web.tar.zst", archive), fetch::sha256_hex(archive), 0, "0.1"};
    const auto started = driver::Clock::now();
    auto result = driver::apply_components(rig.context, components_release("1.4.0"), plan);
    const auto took = driver::Clock::now() - started;
    // Destroying the threads joins them, so no answer is still being sent while the results are
    // examined.
    page.clear();

    const auto states = rig.shell.states();
    const auto readies = static_cast<size_t>(std::ranges::count(states, std::string("web-ready 1.4.0")));
    // For a page that stays busy the count depends on how many rounds fit into the limit, so it
    // has a lower bound alone; the other cases are exact.
    EXPECT_GE(readies, c.web_readies);
    if (c.name != "busy past the limit") {
      EXPECT_EQ(readies, c.web_readies);
    }
    // The messages read past are kept in their order, and the page's answers are not among them,
    // as they were used up.
    EXPECT_EQ(said(rig.context.pending), said(c.before));
    if (c.done) {
      ASSERT_TRUE(std::holds_alternative<driver::Done>(result));
      // The questions come first, so skipping that many states leaves the installation itself.
      EXPECT_EQ(std::vector<std::string>(states.begin() + readies, states.end()),
                (std::vector<std::string>{"updating", "updated 1.4.0"}));
      EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Web, "1.4.0"), store::Status::Confirmed);
      ASSERT_EQ(rig.shell.swapped.size(), 1u);
      EXPECT_TRUE(rig.shell.swapped[0].second) << "a web update reloads the page";
      // The archive holds just this page, so getting it back shows that the new engine serves the
      // new web layer.
      EXPECT_EQ(page_at(rig.shell.swapped[0].first.port()), "<p>web 1.4.0</p>");
      if (c.answers.empty()) {
        EXPECT_GE(took, rig.context.times.page_answer);
      }
    } else {
      // Postponed is neither success nor failure: the engine was not stopped, the page heard
      // nothing but the question, and the layer stays staged instead of being marked bad.
      EXPECT_TRUE(std::holds_alternative<driver::Postponed>(result));
      EXPECT_EQ(states.size(), readies) << "nothing but web-ready";
      EXPECT_EQ(log_lines(rig.data).back(), busy_line);
      EXPECT_EQ(rig.shell.stops, 0);
      EXPECT_EQ(status_of(rig.data, store::ComponentLayer::Web, "1.4.0"), store::Status::Staged);
      if (!c.close_channel) {
        // The driver must not give up early: a busy page is asked again until the whole limit of
        // 150 ms has passed.
        EXPECT_GE(took, rig.context.times.busy_limit);
      }
    }
  }
}
