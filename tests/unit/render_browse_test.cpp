// Browse requests and jobs without a browser: the request rules, the answer's shape, and
// the polling of run_browse_job against pages that answer what each case needs.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "render_shell/browse.h"

namespace vorel::render_shell {
namespace {

using Reply = std::expected<std::string, std::string>;

// The order matters: the url refusal expected below names the sites in this sequence.
const std::vector<std::string> kDomains = {"unsplash.com", "pexels.com", "pixabay.com"};

TEST(BrowseRequest, TheHostRuleAllowsTheSitesAndTheirSubdomainsOnly) {
  // The host is compared without regard to case, but the scheme must be lower case. A port, user
  // info, a bracketed address or a backslash is refused even beside a listed name. A subdomain
  // must end at a dot, so evilunsplash.com fails although its text ends in unsplash.com.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://unsplash.com/", true},
      {"https://unsplash.com", true},
      {"https://images.unsplash.com/photo?x=1", true},
      {"https://WWW.Pexels.com/search/kite/", true},
      {"https://pixabay.com?q=1", true},
      {"https://pixabay.com#top", true},
      {"HTTPS://unsplash.com/", false},
      {"http://unsplash.com/", false},
      {"https://unsplash.com:443/", false},
      {"https://me@unsplash.com/", false},
      {"https://[::1]/", false},
      {"https://unsplash.com\\@evil.example/", false},
      {"https://evilunsplash.com/", false},
      {"https://unsplash.com.evil.example/", false},
      {"https://unsplash.co/", false},
      {"https:///unsplash.com", false},
      {"https://", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_url(url, kDomains), allowed) << url;
}

TEST(BrowseRequest, EachRuleHasItsMessageAndItsLimitsAreInclusive) {
  const std::string kUrl = "https://unsplash.com/";
  const std::string kUrlRule = "url must be an https page of unsplash.com, pexels.com or pixabay.com";
  const std::string kScriptRule = "script must be 1..65536 bytes";
  const std::string kTimeRule = "timeoutMs must be 1000..60000";
  struct Case {
    BrowseRequest request;
    // Empty when the request is accepted.
    std::optional<std::string> refusal;
  };
  // Both ends of each range are tried, with the first value beyond them where the rule has one.
  // The 65536-byte script is blanks after its first character, so it passes on length and on not
  // being blank; a script of whitespace alone gets the same refusal as an empty one.
  const std::vector<Case> cases = {
      {{kUrl, "return 1", 1000}, std::nullopt},
      {{kUrl, std::string(65536, ' ').replace(0, 1, "1"), 60000}, std::nullopt},
      {{kUrl, std::string(65537, '1'), 5000}, kScriptRule},
      {{kUrl, " \t\r\n", 5000}, kScriptRule},
      {{kUrl, "", 5000}, kScriptRule},
      {{kUrl, "return 1", 999}, kTimeRule},
      {{kUrl, "return 1", 60001}, kTimeRule},
      {{"https://example.com/", "", 5}, kUrlRule},  // the url is checked first
  };
  // Prints the script's size, since the script itself may be 64 KiB long.
  for (const auto& c : cases) EXPECT_EQ(check_browse_request(c.request, kDomains), c.refusal) << c.request.script.size();
  // Two domains are joined by "or" alone; the comma appears only in the longer list above.
  EXPECT_EQ(check_browse_request({"ftp://x", "1", 1000}, {"a.example", "b.example"}),
            "url must be an https page of a.example or b.example");
}

TEST(BrowseRequest, BodiesAreReadStrictly) {
  // Unknown keys are ignored, whatever their value; strictness concerns the three known ones.
  EXPECT_TRUE(parse_browse_request(R"({"url":"u","script":"s","timeoutMs":1000,"extra":[1]})"));
  // Messages are compared as prefixes. The last two cases, a NUL after a complete object and
  // arrays nested 200 deep, fix only the common start and leave the rest of the wording open.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"url":"u","script":"s"})", "bad request: missing key \"timeoutMs\""},
      {R"({"url":"u","url":"v","script":"s","timeoutMs":1000})", "bad request: duplicate key \"url\""},
      {R"({"url":1,"script":"s","timeoutMs":1000})", "bad request: \"url\" must be a string"},
      {R"({"url":"u","script":"s","timeoutMs":-1})", "bad request: \"timeoutMs\" must be a whole number of milliseconds"},
      {R"({"url":"u","script":"s","timeoutMs":1000.5})", "bad request: \"timeoutMs\" must be a whole number of milliseconds"},
      {R"(["url"])", "bad request: the body must be a JSON object"},
      {std::string(R"({"url":"u","script":"s","timeoutMs":1000})") + '\0', "bad request: "},
      {std::string(200, '[') + std::string(200, ']'), "bad request: "},
  };
  for (const auto& [body, message] : refused) {
    auto parsed = parse_browse_request(body);
    // Must stop the test here, because reading error() of a successful result is undefined.
    ASSERT_FALSE(parsed) << body;
    EXPECT_TRUE(parsed.error().starts_with(message)) << parsed.error();
  }
}

// Pages whose answers are scripted per call; records what was asked of them.
class ScriptedPages final : public PageWorker {
 public:
  std::expected<void, std::string> open_answer = {};
  // Has to be set before a job reaches evaluate: calling an empty std::function throws.
  std::function<Reply(const std::string&)> answer;
  std::vector<uint64_t> closed;
  std::vector<uint64_t> opened;

  std::expected<void, std::string> open(uint64_t id, const std::string&, std::chrono::milliseconds) override {
    // Recorded before the outcome is known, so a failed open is listed too.
    opened.push_back(id);
    return open_answer;
  }
  std::expected<std::string, std::string> evaluate(uint64_t, const std::string& script,
                                                   std::chrono::milliseconds) override {
    return answer(script);
  }
  void close(uint64_t id) override { closed.push_back(id); }
};

// Tells the job's closing question about the page from its polls of the script, by the opening
// text of what it sends. A change to that text in run_browse_job must be made here as well.
bool is_summary(const std::string& script) { return script.starts_with("JSON.stringify({ title"); }

TEST(BrowseJob, AValueIsTakenWithThePageTitleAndThePageIsClosed) {
  ScriptedPages pages;
  pages.answer = [](const std::string& script) -> Reply {
    if (script == "document.title") return R"("Kites \ud83e\ude81")";
    // Encoded twice: the reply is a JSON string whose content is JSON again. Undoing the outer
    // layer gives {"ok":{"b":1,"a":[true,null]}}, and the value under ok must come out with b
    // still before a. The title is encoded once, its surrogate pair becoming one character.
    return R"("{\"ok\":{\"b\":1,\"a\":[true,null]}}")";
  };
  const auto result = run_browse_job({"https://unsplash.com/", "return 1", 1000}, pages);
  EXPECT_EQ(browse_result_json(result), R"({"ok":true,"value":{"b":1,"a":[true,null]},"title":"Kites 🪁"})");
  ASSERT_EQ(pages.opened.size(), 1u);
  // Compares ids, so the page closed must be the very one opened, and closed once.
  EXPECT_EQ(pages.closed, pages.opened);

  // Two jobs never share a page.
  run_browse_job({"https://unsplash.com/", "return 1", 1000}, pages);
  ASSERT_EQ(pages.opened.size(), 2u);
  EXPECT_NE(pages.opened[0], pages.opened[1]);
}

TEST(BrowseJob, TimeRunsOutWithTheLastErrorAndWhatThePageShows) {
  struct Case {
    std::string name;
    std::function<Reply(const std::string&)> answer;
    std::string expected;
  };
  // Builds the doubly encoded summary around a page error, which must hold no quotes or
  // backslashes because it is inserted unescaped. The text ends in half a surrogate pair, which
  // cannot be written as UTF-8 and is expected back as U+FFFD.
  const auto summary = [](const std::string& err) {
    return Reply(R"("{\"title\":\"T\",\"text\":\"abc\\ud83d\",\"err\":\")" + err + R"(\"}")");
  };
  // An empty string as the script's answer means no result yet, so polling goes on until time runs
  // out. The summary is then asked for, and its err is reported unless polling left an error of
  // its own. A summary of the wrong shape still yields a result, with an empty title and neither
  // error nor text.
  const std::vector<Case> cases = {
      {"the page's own error",
       [&](const std::string& s) { return is_summary(s) ? summary("nothing yet") : Reply(R"("")"); },
       R"({"ok":false,"reason":"timeout","error":"nothing yet","title":"T","text":"abc�"})"},
      {"an answer that is not JSON wins over the page's error",
       [&](const std::string& s) { return is_summary(s) ? summary("nothing yet") : Reply(R"("{ok: 1}")"); },
       R"({"ok":false,"reason":"timeout","error":"the page answered something that is not JSON","title":"T","text":"abc�"})"},
      {"a browser error",
       [&](const std::string& s) { return is_summary(s) ? summary("") : Reply(std::unexpected("the page is gone")); },
       R"({"ok":false,"reason":"timeout","error":"the page is gone","title":"T","text":"abc�"})"},
      {"a summary that is not an object",
       [&](const std::string& s) { return is_summary(s) ? Reply("[1]") : Reply(R"("")"); },
       R"({"ok":false,"reason":"timeout","title":""})"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the count of closed pages below belongs to one job.
    ScriptedPages pages;
    pages.answer = c.answer;
    EXPECT_EQ(browse_result_json(run_browse_job({"https://unsplash.com/", "return 1", 1000}, pages)), c.expected)
        << c.name;
    EXPECT_EQ(pages.closed.size(), 1u) << c.name;
  }
}

TEST(BrowseJob, APageThatNeverOpenedIsNotClosed) {
  ScriptedPages pages;
  // A failed open is still reported with the reason "timeout"; only the error text tells the
  // cause. No answer is set, so a job that went on to evaluate would throw.
  pages.open_answer = std::unexpected(std::string(kAppClosing));
  const auto result = run_browse_job({"https://unsplash.com/", "return 1", 1000}, pages);
  EXPECT_EQ(browse_result_json(result), R"({"ok":false,"reason":"timeout","error":"the app is closing","title":""})");
  EXPECT_TRUE(pages.closed.empty());
}

}  // namespace
}  // namespace vorel::render_shell
