// The render service of the real desktop shell under Xvfb, over real sockets: its wire
// protocol, and browse jobs in hidden pages against the stock-photo sites as served on this
// machine by tests/support/browse_site.py (the shell's test hooks point the hidden pages at
// it and trust its certificate).
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <future>
#include <span>

#include "desktop_fixture.h"
#include "platform/tcp.h"

namespace vorel::e2e {
namespace {

using Json = nlohmann::ordered_json;

// A status of 0 means that no status line was read, either because the connection failed or
// because the service closed without answering. The body stays empty until a blank line ends the
// header.
struct Answer {
  int status = 0;
  std::string body;
  std::string all;  // everything received until the service closed the connection
};

// The code sits right after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
// 404, and the check for 12 characters guarantees that three can be cut out. The body is whatever
// follows the first blank line; it is not compared with Content-Length.
Answer parse_answer(std::string all) {
  Answer answer;
  answer.all = std::move(all);
  if (answer.all.starts_with("HTTP/1.1 ") && answer.all.size() >= 12) answer.status = std::stoi(answer.all.substr(9, 3));
  if (auto end = answer.all.find("\r\n\r\n"); end != std::string::npos) answer.body = answer.all.substr(end + 4);
  return answer;
}

// Sends `bytes` (then ends the sending side when asked) and reads until the service closes.
Answer exchange(uint16_t port, std::string_view bytes, bool end_sending = false) {
  // A refused connection comes back as an empty Answer, so the caller's status check fails with 0
  // instead of the test crashing.
  auto stream = platform::TcpStream::connect_loopback(port, 5s);
  if (!stream) return {};
  (void)stream->set_timeouts(120s, 10s);
  // One send may take just part of the bytes, so the sent part is cut off the front and the rest
  // is tried again. A failed send does not end the exchange: the service may have answered and
  // closed before taking the whole request, and that answer is still read below.
  while (!bytes.empty()) {
    auto sent = stream->send_some(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!sent || *sent == 0) break;
    bytes.remove_prefix(*sent);
  }
  // Closing the sending half tells the service that no more bytes will come, while the other half
  // stays open for its answer. Tests of cut-off requests depend on this.
  if (end_sending) stream->shutdown_send();
  std::string all;
  std::array<std::byte, 65536> buffer;
  // There is no parsing of lengths here: zero bytes means the service closed the connection, which
  // is how an answer ends. An error or a timeout ends the loop too, and what came before it is
  // still parsed.
  for (;;) {
    auto got = stream->receive_some(buffer);
    if (!got || *got == 0) break;
    all.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return parse_answer(std::move(all));
}

// Parsing with exceptions turned off gives a discarded value for a body that is not JSON. That
// value is no object, so the function falls through to a text holding the whole answer, which then
// shows up in the failed comparison.
std::string error_of(const Answer& answer) {
  auto body = Json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                  : "(no error in " + answer.all + ")";
}

// The tests share one running shell, started before the first of them and stopped after the last.
// A test must therefore leave no job running that would take a slot from the next one.
class RenderService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite = new Suite(); }
  static void TearDownTestSuite() {
    delete suite;
    suite = nullptr;
  }

  // Members are destroyed in reverse order, so the shell goes first, then the site, and then the
  // home folder and the display that both were using. Keep the two processes declared after them.
  struct Suite {
    VirtualDisplay display;
    DesktopHome home;
    std::unique_ptr<Background> site;
    std::unique_ptr<Background> app;
    uint16_t port = 0;
    std::string token;
    // May stay empty without failing the start, because read_service insists on the address and
    // the token alone. The first test checks its value.
    std::string ops;
    // Empty when the start succeeded. A constructor cannot use the fatal gtest assertions, so the
    // reason is kept here and SetUp reports it for each test.
    std::string problem;

    // The steps depend on one another: the site needs the certificate files, and the shell needs
    // the site's port in its environment. An early return leaves the later processes unset and a
    // problem recorded.
    Suite() {
      if (display.name().empty()) {
        problem = "Xvfb did not start";
        return;
      }
      if (!make_certificate()) {
        problem = "openssl could not make the test certificate";
        return;
      }
      auto site_port = start_site();
      if (!site_port) return;
      const auto resources = recording_resources();
      Env env = home.env(display.name());
      // Points the shell at the folder with the recording engine in place of the built resources.
      env["VOREL_RESOURCES"] = resources.string();
      env["VOREL_TEST_BROWSE_PROXY"] = "http://127.0.0.1:" + std::to_string(*site_port);
      env["VOREL_TEST_BROWSE_CERT"] = (home.home / "site-cert.pem").string();
      app = std::make_unique<Background>(std::vector<std::string>{test::vorel_exe().string()}, env,
                                         home.home / "app.out", home.home / "app.err");
      // The file is the sign that the shell has started its engine. The wait also parses it, so
      // port, token and ops are filled in by the time it succeeds.
      const auto recorded = home.data / "render-service.env";
      if (!wait_until([&] { return std::filesystem::exists(recorded) && read_service(recorded); }, 90s))
        problem = "the engine was never told about the render service" + display_report(display.name(), "start", app.get(), home.home / "app.err");
    }

    bool make_certificate() {
      auto made = test::run_process(
          {tool_path("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", (home.home / "site-key.pem").string(), "-out", (home.home / "site-cert.pem").string(),
           "-days", "2", "-subj", "/CN=unsplash.com", "-addext",
           "subjectAltName=DNS:unsplash.com,DNS:*.unsplash.com,DNS:pexels.com,DNS:*.pexels.com,DNS:pixabay.com,"
           "DNS:*.pixabay.com"});
      return made.status == 0;
    }

    // The site is given no port; it announces the one it listens on as "PORT 45123" at the start
    // of its output, and that file is polled until the line is there. On failure the site's
    // standard error becomes the problem text.
    std::optional<uint16_t> start_site() {
      const auto out = home.home / "site.out";
      site = std::make_unique<Background>(
          std::vector<std::string>{tool_path("python3"), (test::source_dir() / "tests/support/browse_site.py").string(), "--cert",
                                   (home.home / "site-cert.pem").string(), "--key", (home.home / "site-key.pem").string()},
          Env{}, out, home.home / "site.err");
      uint16_t listening = 0;
      // The result of the wait is not needed: a port still at 0 afterwards says that the line did
      // not come in time.
      wait_until([&] {
        auto text = test::read_text(out);
        if (!text.starts_with("PORT ")) return false;
        listening = static_cast<uint16_t>(std::stoi(text.substr(5)));
        return true;
      }, 30s);
      if (listening == 0) problem = "the test site did not start: " + test::read_text(home.home / "site.err");
      return listening == 0 ? std::nullopt : std::optional<uint16_t>(listening);
    }

    // A resources folder whose engine writes down what it was told of the render service and
    // then runs as the real engine.
    std::filesystem::path recording_resources() {
      const auto dir = home.home / "resources";
      std::filesystem::create_directories(dir);
      // The web folder is linked rather than copied, since nothing here changes it. Just the
      // engine is replaced.
      std::filesystem::create_directory_symlink(test::resources_dir() / "web", dir / "web");
      const auto engine = dir / "vorel-engine";
      // The variables go to a temporary name first and are then renamed, so the waiting test
      // cannot read a half-written file. With exec the real engine takes over the script's
      // process, so the shell's child is the engine itself, and "$@" hands on its arguments
      // unchanged.
      test::write_text(engine, "#!/bin/sh\nenv | grep -E '^VOREL_(RENDER_SHELL|RENDER_SHELL_TOKEN|SHELL_OPS)=' > "
                               "\"$VOREL_DATA/render-service.env.tmp\"\nmv \"$VOREL_DATA/render-service.env.tmp\" "
                               "\"$VOREL_DATA/render-service.env\"\nexec '" +
                                   (test::resources_dir() / "vorel-engine").string() + "' \"$@\"\n");
      // The script was written as a plain file; without the execute permission the shell could not
      // start it.
      std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
      return dir;
    }

    // Each prefix includes its "=", which keeps the TOKEN line from being taken for the address.
    // Returns false while the address or the token is missing, so the caller goes on waiting.
    bool read_service(const std::filesystem::path& file) {
      std::istringstream lines(test::read_text(file));
      std::string base;
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("VOREL_RENDER_SHELL=")) base = line.substr(19);
        if (line.starts_with("VOREL_RENDER_SHELL_TOKEN=")) token = line.substr(25);
        if (line.starts_with("VOREL_SHELL_OPS=")) ops = line.substr(16);
      }
      constexpr std::string_view kBase = "http://127.0.0.1:";
      if (!base.starts_with(kBase) || token.empty()) return false;
      port = static_cast<uint16_t>(std::stoi(base.substr(kBase.size())));
      return true;
    }
  };

  // A fatal failure here makes gtest skip the test body, so the tests can use the suite without
  // checking it again.
  void SetUp() override {
    if (!suite || !suite->problem.empty()) GTEST_FAIL() << (suite ? suite->problem : "no suite");
  }

  // Builds a complete request with the right token and a Content-Length counted in bytes. Each
  // line in extra_headers must bring its own line ending, because the blank line that closes the
  // header follows directly.
  static std::string post(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + suite->token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" +
           std::string(body);
  }

  // The shell's state and the end of its standard error, for failure messages.
  static std::string app_report() {
    auto err = test::read_text(suite->home.home / "app.err");
    // Keeps the last 6000 bytes, where the trouble nearest to the failure is.
    if (err.size() > 6000) err = "..." + err.substr(err.size() - 6000);
    return "\n--- " + suite->app->state() + "\n--- standard error:\n" + err;
  }

  static Answer send(std::string_view bytes, bool end_sending = false) { return exchange(suite->port, bytes, end_sending); }

  // A job that fails still answers 200, with "ok" false and the reason in the body, so the status
  // is checked here and the outcome is left to the caller.
  static Json browse(const std::string& url, const std::string& script, int timeout_ms = 10000) {
    auto answer = send(post("/browse", Json{{"url", url}, {"script", script}, {"timeoutMs", timeout_ms}}.dump()));
    EXPECT_EQ(answer.status, 200) << answer.all;
    return Json::parse(answer.body, nullptr, false);
  }

  static Suite* suite;
};

RenderService::Suite* RenderService::suite = nullptr;

// The token is 64 lower-case hexadecimal digits, which is 32 bytes. The ops list leaves out
// render, which matches the 404 that /render gets below.
TEST_F(RenderService, TellsTheEngineWhereItIsAndWhatItServes) {
  EXPECT_EQ(suite->ops, "browse,settings");
  EXPECT_EQ(suite->token.size(), 64u);
  EXPECT_EQ(suite->token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(RenderService, AnswersEveryMalformedRequestWithItsStatusAndText) {
  const std::string token = suite->token;
  const std::string ok_body = R"({"key":"lang"})";
  // Declares whatever length it is given while the body stays {"key":"lang"}, which is 14 bytes.
  // The rows that use it thus fail for the declared number alone.
  auto with_length = [&](const std::string& length) {
    return "POST /settings-changed HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " + length +
           "\r\n\r\n" + ok_body;
  };
  // An empty error text stands for a message whose exact wording comes from the JSON parser; there
  // just the "bad request: " prefix is checked.
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string error;
  };
  // The rows also fix the order of the checks: a request for an unknown path without a token gets
  // 401, not 404. Numeric limits are tried one step outside, such as 262145 for the body size, 65
  // characters for the key and 999 for timeoutMs. The oversized header is cut inside its Host line
  // and then filled up, so its closing blank line does not come.
  const std::vector<Case> cases = {
      {"no authorization", "POST /browse HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 401, "unauthorized"},
      {"lower-case scheme", "POST /browse HTTP/1.1\r\nauthorization: bearer " + token + "\r\n\r\n", 401, "unauthorized"},
      {"one character more", "POST /browse HTTP/1.1\r\nAuthorization: Bearer " + token + "0\r\n\r\n", 401, "unauthorized"},
      {"token before the route", "GET /nowhere HTTP/1.1\r\n\r\n", 401, "unauthorized"},
      {"a GET", "GET /browse HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", 404, "not found"},
      {"a query", post("/browse?x=1", "{}"), 404, "not found"},
      {"two spaces", "POST  /browse HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", 404, "not found"},
      {"render", post("/render", "{}"), 404, "this shell does not serve render"},
      {"length zero", with_length("0"), 400, "bad body size"},
      {"length over the limit", with_length("262145"), 400, "bad body size"},
      {"negative length", with_length("-14"), 400, "bad body size"},
      {"no length", "POST /settings-changed HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n" + ok_body, 400,
       "bad body size"},
      {"header not utf-8", post("/settings-changed", ok_body, "X-Name: \xff\xfe\r\n"), 400, "header is not utf-8"},
      {"header too large", post("/settings-changed", ok_body).substr(0, 40) + std::string(16385, 'a'), 400,
       "header too large"},
      {"empty key", post("/settings-changed", R"({"key":""})"), 400, "bad key"},
      {"key too long", post("/settings-changed", Json{{"key", std::string(65, 'k')}}.dump()), 400, "bad key"},
      {"key missing", post("/settings-changed", R"({"lang":"vi"})"), 400, "bad request: missing key \"key\""},
      {"key twice", post("/settings-changed", R"({"key":"a","key":"b"})"), 400,
       "bad request: duplicate key \"key\""},
      {"not JSON", post("/settings-changed", "\xff"), 400, ""},
      {"browse: url upper-case scheme", post("/browse", R"({"url":"HTTPS://unsplash.com/","script":"return 1","timeoutMs":1000})"),
       400, "url must be an https page of unsplash.com, pexels.com or pixabay.com"},
      {"browse: blank script", post("/browse", R"({"url":"https://unsplash.com/","script":"  \n ","timeoutMs":1000})"),
       400, "script must be 1..65536 bytes"},
      {"browse: too short", post("/browse", R"({"url":"https://unsplash.com/","script":"return 1","timeoutMs":999})"),
       400, "timeoutMs must be 1000..60000"},
      {"browse: key missing", post("/browse", R"({"url":"https://unsplash.com/","script":"return 1"})"), 400,
       "bad request: missing key \"timeoutMs\""},
  };
  for (const auto& c : cases) {
    // The sending side is ended, so a request without its full header or body cannot keep the
    // service waiting for more.
    auto answer = send(c.request, true);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.all;
    if (c.error.empty()) EXPECT_TRUE(error_of(answer).starts_with("bad request: ")) << c.name << ": " << answer.all;
    else EXPECT_EQ(error_of(answer), c.error) << c.name;
    // These two searches fix the order of the header lines as well as their presence, with
    // Connection: close as the last one.
    EXPECT_NE(answer.all.find("\r\nContent-Type: application/json\r\nContent-Length: "), std::string::npos) << c.name;
    EXPECT_NE(answer.all.find("\r\nConnection: close\r\n\r\n"), std::string::npos) << c.name;
  }
}

TEST_F(RenderService, ServesOneRequestPerConnectionAndCopesWithClientsThatStop) {
  // Silent for ten seconds during the header: answered with the read failure. Meanwhile the
  // service goes on answering others.
  auto silent = std::async(std::launch::async, [] { return send(""); });

  // A key of 64 characters is the longest accepted; the table above shows 65 being refused.
  const std::string request = post("/settings-changed", Json{{"key", std::string(64, 'k')}}.dump(), "");
  auto twice = send(request + request);
  EXPECT_EQ(twice.status, 200) << twice.all;
  EXPECT_EQ(twice.body, R"({"ok":true})");
  // The search starts at 1 to pass over the status line of the first answer, which begins at 0.
  EXPECT_EQ(twice.all.find("HTTP/1.1", 1), std::string::npos) << "a second answer came: " << twice.all;

  const std::string plus = "POST /settings-changed HTTP/1.1\r\nAuthorization: Bearer " + suite->token +
                           "\r\nContent-Length: +14\r\n\r\n{\"key\":\"lang\"}";
  // A plus sign before the length is accepted, whereas the minus sign in the table above is
  // refused.
  EXPECT_EQ(send(plus).status, 200);

  // Five bytes of the declared body are held back before the sending side ends.
  auto early = send(request.substr(0, request.size() - 5), true);
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(error_of(early), "body ended early");

  // Here the input ends inside the header, before the blank line, which has an error text of its
  // own.
  auto closed = send("POST /browse HTTP/1.1\r\n", true);
  EXPECT_EQ(error_of(closed), "connection closed");

  auto late = silent.get();
  EXPECT_EQ(late.status, 400) << late.all;
  EXPECT_TRUE(error_of(late).starts_with("read: ")) << late.all;
}

TEST_F(RenderService, BrowseJobsRunScriptsInHiddenPagesOfTheAllowedSites) {
  auto at_once = browse("https://unsplash.com/title.html", "return document.querySelector('h1').textContent;");
  EXPECT_EQ(at_once["ok"], true) << at_once;
  EXPECT_EQ(at_once["value"], "Hello from the site");
  EXPECT_EQ(at_once["title"], "Title page");
  // The page's text comes with failed jobs, as in the throwing case below; a successful one leaves
  // it out.
  EXPECT_FALSE(at_once.contains("text"));

  // Values of every kind come back as they were; keys in the answer's order.
  auto object = browse("https://www.pexels.com/title.html", "return {n: 1.5, list: [1, 'two'], s: '\\u00e9'};");
  // Comparing the dumped text checks the order of the keys too, since ordered_json keeps them as
  // they were received.
  EXPECT_EQ(object.dump(), R"({"ok":true,"value":{"n":1.5,"list":[1,"two"],"s":"é"},"title":"Title page"})");

  // An exception does not end the job at once. The script is tried until the 2500 ms are over, so
  // the reason is the timeout and the error is what the script threw.
  auto thrown = browse("https://pixabay.com/title.html", "throw new Error('boom');", 2500);
  EXPECT_EQ(thrown["ok"], false) << thrown;
  EXPECT_EQ(thrown["reason"], "timeout");
  EXPECT_EQ(thrown["error"], "boom");
  EXPECT_EQ(thrown["title"], "Title page");
  EXPECT_EQ(thrown["text"], "Hello from the site");

  // An empty list counts as no value yet, the same rule that lets the tiles script below return
  // early without harm.
  auto nothing = browse("https://unsplash.com/title.html", "return [];", 2000);
  EXPECT_EQ(nothing["ok"], false);
  EXPECT_EQ(nothing["error"], "nothing yet");

  // The site redirects; the script runs again on the page it lands on.
  auto redirected = browse("https://unsplash.com/redirect", "return location.pathname;");
  EXPECT_EQ(redirected["value"], "/title.html") << redirected;

  // Tiles that arrive after the page loads: the script keeps being tried until they are there.
  auto tiles = browse("https://unsplash.com/s/photos/kite",
                      "const t = [...document.querySelectorAll('figure img')].map(i => i.alt); return t;");
  EXPECT_EQ(tiles["value"], Json::array({"A photo by Ana Lima", "A photo by Bao Tran", "A photo by Chidi Okafor"}));
}

TEST_F(RenderService, ALongPageIsCutAtFourThousandCodeUnitsEvenInsideAPair) {
  // The script never yields a value, so the job runs out of time and reports what the page
  // shows: time enough for the page to load on a busy machine.
  auto cut = browse("https://unsplash.com/long.html", "return null;", 5000);
  // Without a text the conversion on the next line would throw, so the test stops here and prints
  // the whole answer.
  ASSERT_TRUE(cut["text"].is_string()) << cut;
  const auto text = cut["text"].get<std::string>();
  // The page is cut after 4000 UTF-16 code units: 3999 letters and one half of the emoji, which
  // takes two. A lone half has no UTF-8 form, so it arrives as the replacement character.
  EXPECT_EQ(text, std::string(3999, 'a') + "\xef\xbf\xbd");  // the emoji's first half, as U+FFFD
  EXPECT_EQ(cut["title"], "Long page");
}

TEST_F(RenderService, HiddenPagesStayOnHttpsAndOpenNothingElse) {
  // Each attempt is made on the first run of the script; later runs report where the page is.
  const std::string tries =
      "if (!window.__tried) { window.__tried = 1; document.getElementById(arguments_id).click(); return null; }"
      "return [location.href, window.open('https://unsplash.com/title.html') === null];";
  // The three ids are links of nav.html. The first run clicks one and returns null, which keeps
  // the job going. If the click had led elsewhere, a later run would report another address, or
  // start over because the mark on window was gone.
  for (const std::string id : {"plain", "popup", "file"}) {
    std::string script = tries;
    // Replaces the 12 characters of "arguments_id" with the quoted id.
    script.replace(script.find("arguments_id"), 12, "'" + id + "'");
    auto answer = browse("https://unsplash.com/nav.html", script);
    EXPECT_EQ(answer["value"], Json::array({"https://unsplash.com/nav.html", true})) << id << ": " << answer;
  }
  // Checks that the clicks left no download in the home folder.
  EXPECT_FALSE(std::filesystem::exists(suite->home.home / "Downloads/x.bin"));
}

// Four jobs that cannot get a value hold the slots for their full 4 seconds. The fifth arrives
// after 1.5 seconds and is refused at once with 503 rather than queued; a job sent after the four
// have ended succeeds.
TEST_F(RenderService, AFifthJobWaitsForASlot) {
  std::vector<std::future<Answer>> slow;
  for (int i = 0; i < 4; ++i)
    slow.push_back(std::async(std::launch::async, [] {
      return send(post("/browse", R"({"url":"https://unsplash.com/title.html","script":"return [];","timeoutMs":4000})"));
    }));
  // The four take their slots as soon as their requests are read.
  std::this_thread::sleep_for(1500ms);
  auto fifth = send(post("/browse", R"({"url":"https://unsplash.com/title.html","script":"return 1;","timeoutMs":1000})"));
  EXPECT_EQ(fifth.status, 503) << fifth.all;
  EXPECT_EQ(error_of(fifth), "too many pages open; try again in a moment");
  // Running out of time is still an answered job, hence 200. Waiting for the four also frees their
  // slots for the request below.
  for (auto& job : slow) EXPECT_EQ(job.get().status, 200);
  auto after = browse("https://unsplash.com/title.html", "return 1;");
  EXPECT_EQ(after["value"], 1);
}

// The CPU time, in clock ticks, that the shell's processes and their children (WebKit's
// processes among them) have used so far.
long cpu_ticks(pid_t root) {
  long total = 0;
  std::vector<pid_t> family{root};
  // The list grows while it is walked, so children of children are reached as well. It goes by
  // index because push_back may move the elements.
  for (std::size_t i = 0; i < family.size(); ++i) {
    const auto stat = test::read_text("/proc/" + std::to_string(family[i]) + "/stat");
    // The process name in parentheses may hold spaces, so the fields are counted from behind it,
    // starting with field 3. Fields 14 and 15 are the user and system time.
    std::istringstream fields(stat.substr(stat.find(')') + 2));
    std::string field;
    for (int n = 3; n <= 15 && fields >> field; ++n)
      if (n == 14 || n == 15) total += std::stol(field);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto status = test::read_text(entry.path() / "status");
      // The line breaks on both sides make the number match as a whole, so parent 12 does not
      // match 123.
      if (status.find("\nPPid:\t" + std::to_string(family[i]) + "\n") != std::string::npos)
        family.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return total;
}

// A script that blocks its page cannot be answered for, yet its request must still end, jobs on
// other pages must go on, and the process must not keep running afterwards.
TEST_F(RenderService, AScriptThatNeverEndsCostsItsJobAndNothingMore) {
  auto spinning = std::async(std::launch::async, [] {
    return send(post("/browse", R"({"url":"https://unsplash.com/title.html","script":"for (;;) {}","timeoutMs":5000})"));
  });
  // Other jobs go on meanwhile.
  std::this_thread::sleep_for(2s);
  auto other = browse("https://pexels.com/title.html", "return document.title;");
  EXPECT_EQ(other["value"], "Title page") << other;
  auto answer = spinning.get();
  EXPECT_EQ(answer.status, 200) << answer.all << app_report();
  // error_of works on this 200 answer because a failed job carries its error under the same key.
  EXPECT_EQ(error_of(answer), "the webview did not answer");
  // The page's process stops with the page instead of spinning on: two seconds later the
  // shell and all its processes have used well under a second of CPU.
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  // Each try compares two readings taken 2 seconds apart. At 100 ticks a second, one spinning
  // process would add about 200, while fewer than 100 are required. Trying again allows for work
  // that is still winding down.
  bool quiet = wait_until([&] {
    const long start = cpu_ticks(suite->app->pid());
    std::this_thread::sleep_for(2s);
    return cpu_ticks(suite->app->pid()) - start < ticks_per_second;
  }, 30s, 0ms);
  EXPECT_TRUE(quiet) << "the shell's processes keep using CPU after the job";
}

TEST_F(RenderService, TheEnginesPhotoSearchReadsTheSitesSearchPageInAHiddenPage) {
  // The engine is told of the service before it starts; the shell records its port once it
  // has announced itself.
  Json settings;
  // The file may be missing or lack its port at first, so it is read again until it parses and has
  // one.
  wait_until([&] {
    settings = Json::parse(test::read_text(suite->home.data / "settings.json"), nullptr, false);
    return settings.is_object() && settings.contains("port");
  }, 60s);
  ASSERT_TRUE(settings.is_object() && settings.contains("port")) << settings;
  httplib::Client engine("127.0.0.1", settings["port"].get<int>());
  // A search waits for a hidden page to load and be read, which can take far longer than an
  // ordinary API call.
  engine.set_read_timeout(90, 0);
  engine.set_bearer_token_auth(settings["token"].get<std::string>());
  auto status = engine.Get("/api/photos/status");
  ASSERT_TRUE(status) << httplib::to_string(status.error());
  EXPECT_EQ(Json::parse(status->body, nullptr, false), Json::parse(R"({"available":true})"));

  for (const std::string site : {"unsplash", "pexels"}) {
    auto found = engine.Get("/api/photos?q=red%20kite&site=" + site);
    ASSERT_TRUE(found) << httplib::to_string(found.error());
    ASSERT_EQ(found->status, 200) << found->body;
    const auto photos = Json::parse(found->body, nullptr, false)["photos"];
    ASSERT_EQ(photos.size(), 3u) << found->body;
    // Both searches are answered by the same test site, so the pexels round expects unsplash
    // addresses too. Checking the first and the last photo also checks their order.
    EXPECT_EQ(photos[0]["image"], "https://images.unsplash.com/photo-red-kite?w=400");
    EXPECT_EQ(photos[0]["author"], "Ana Lima");
    EXPECT_EQ(photos[0]["link"], "https://unsplash.com/photos/red-kite");
    EXPECT_EQ(photos[2]["author"], "Chidi Okafor");
  }
}

}  // namespace
}  // namespace vorel::e2e
