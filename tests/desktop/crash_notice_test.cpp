// What the page hears of crash reports: the message, the requests it may make about them,
// and the bookkeeping that announces each report once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crash_report.h"
#include "shell/loop/crash_notice.h"
#include "shell/page/page_message_handler.h"
#include "shell/page/page_messages.h"
#include "test_support.h"

namespace vorel::shell {
namespace {

namespace fs = std::filesystem;

TEST(CrashMessages, TheMessageIsCompactJsonInItsOrder) {
  EXPECT_EQ(crash_report_json("vorel-engine", "/data/crashes/vorel-engine-20270104T052111Z-42.txt", 2),
            R"({"t":"crash-report","program":"vorel-engine","file":"/data/crashes/vorel-engine-20270104T052111Z-42.txt","count":2})");
  // A path that is not UTF-8 still gives valid JSON.
  EXPECT_EQ(crash_report_json("vorel", "/d/\"q\"\xff", 1), "{\"t\":\"crash-report\",\"program\":\"vorel\",\"file\":\"/d/\\\"q\\\"\xEF\xBF\xBD\",\"count\":1}");
}

TEST(CrashMessages, ShowCrashesAndHelloReachTheirCallsFromTheEnginesPagesOnly) {
  auto port = std::make_shared<EnginePortCell>(4321);
  int shown = 0, downloads = 0, hellos = 0;
  PageMessageHandler handler(EventSender{}, port, nullptr, std::nullopt, [&] { ++downloads; },
                             {[&] { ++shown; }, [&] { ++hellos; }});
  for (const char* stranger : {"https://example.com/", "http://127.0.0.1:4322/", ""}) {
    handler.handle_page_message(stranger, R"({"t":"show-crashes"})");
    handler.handle_page_message(stranger, R"({"t":"hello"})");
  }
  EXPECT_EQ(shown + hellos, 0);
  const char* not_requests[] = {R"({"t":"Show-Crashes"})", R"({"t":"show-crashes","t":"show-crashes"})",
                                R"({"t":["show-crashes"]})", R"({"t":"show-crashes")", "{\"t\":\"show-crashes\xff\"}"};
  for (const char* text : not_requests) handler.handle_page_message("http://127.0.0.1:4321/", text);
  EXPECT_EQ(shown, 0);
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"show-crashes","x":1})");
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"hello"})");
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"busy"})");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(hellos, 1);
  EXPECT_EQ(downloads, 0);
}

class CrashNoticeTest : public ::testing::Test {
 protected:
  fs::path add(const std::string& program, std::int64_t seconds, long pid) {
    platform::CrashReport report{program, "1.0", 11, seconds, pid, {}, {}};
    return platform::write_crash_report(folder, report).value();
  }
  std::string seen() const { return test::read_text(folder / "seen"); }

  test::TempDir dir;
  fs::path folder = crashes_folder(dir.path());
};

TEST_F(CrashNoticeTest, EachReportIsAnnouncedOnceNewestFirst) {
  EXPECT_FALSE(take_new_crash_reports(folder));  // no folder at all
  add("vorel", 1000, 7);
  const auto engine = add("vorel-engine", 2000, 8);
  auto first = take_new_crash_reports(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->program, "vorel-engine");
  EXPECT_EQ(first->file, engine);
  EXPECT_TRUE(first->file.is_absolute());
  EXPECT_EQ(first->count, 2u);
  EXPECT_FALSE(take_new_crash_reports(folder));
  // One more, older by its time than those seen: still new, and alone.
  const auto late = add("vorel", 500, 9);
  auto second = take_new_crash_reports(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->file, late);
  EXPECT_EQ(second->count, 1u);
  // Every report there is named once, oldest first.
  EXPECT_EQ(seen(), platform::crash_report_name("vorel", 500, 9) + "\n" + platform::crash_report_name("vorel", 1000, 7) +
                        "\n" + platform::crash_report_name("vorel-engine", 2000, 8) + "\n");
}

TEST_F(CrashNoticeTest, ABrokenSeenFileOnlyMeansAnnouncingAgain) {
  add("vorel", 1000, 7);
  fs::create_directories(folder);
  // Not ours: not UTF-8, NUL bytes, a huge file.
  test::write_text(folder / "seen", std::string("\xff\0zz\n", 5));
  auto notice = take_new_crash_reports(folder);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->count, 1u);
  test::write_text(folder / "seen", std::string(200000, 'x'));
  EXPECT_TRUE(take_new_crash_reports(folder));
  EXPECT_FALSE(take_new_crash_reports(folder));
  // Names of reports that are gone drop out of the bookkeeping.
  fs::remove(folder / seen().substr(0, seen().find('\n')));
  add("vorel", 3000, 10);
  EXPECT_TRUE(take_new_crash_reports(folder));
  EXPECT_EQ(seen(), platform::crash_report_name("vorel", 3000, 10) + "\n");
}

}  // namespace
}  // namespace vorel::shell
