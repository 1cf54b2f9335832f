// The update log and the small pure rules of the driver: the page's error text, the push
// channel's back-off, the cut of an oversized ota.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "config/version.h"
#include "ota/driver/push.h"
#include "ota/mod/log.h"
#include "ota/mod/page_text.h"
#include "test_support.h"

namespace driver = vorel::ota::driver;
namespace mod = vorel::ota::mod;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PageErrorText, DropsAddressesOnly) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/update/linux-x64.json: HTTP 404", "HTTP 404"},
      {"signature does not verify", "signature does not verify"},
      {"https://u/e.zst: Could not resolve host: u", "Could not resolve host: u"},
      {"rolled back: the engine started but did not answer /health",
       "rolled back: the engine started but did not answer /health"},
      {"https://a/x: http://b/y", "https://a/x: http://b/y"},  // nothing left: the whole message
      {"http://only", "http://only"},
      {"a:b: c", "a:b: c"},  // only ": " splits
      {"ftp://x: HTTP 500", "ftp://x: HTTP 500"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mod::page_error_text(c.message), c.shown) << c.message;
}

TEST(PushPause, BacksOffAndTheAddressNamesTheShell) {
  const seconds expected[] = {seconds(5),  seconds(5),   seconds(10),  seconds(20), seconds(40),
                              seconds(80), seconds(160), seconds(300), seconds(300)};
  for (int failures = 0; failures < 9; ++failures)
    EXPECT_EQ(driver::push_pause(failures), expected[failures]) << failures;
  EXPECT_EQ(driver::push_pause(1000), seconds(300));

  const driver::PushTimes quick{milliseconds(10), milliseconds(45), milliseconds(100), 1};
  EXPECT_EQ(driver::push_pause(3, quick), milliseconds(40));
  EXPECT_EQ(driver::push_pause(4, quick), milliseconds(45));

  EXPECT_EQ(driver::push_url("https://u", "linux-x64"),
            "https://u/api/update/stream?asset=linux-x64&v=" + std::string(vorel::config::kShellVersion));
}

TEST(UpdateLog, SecondHalfStartsOnACharacter) {
  struct Case {
    std::string content;
    std::string kept;
  };
  const Case cases[] = {
      {"", ""},
      {"abcd", "cd"},
      {"abcde", "cde"},
      {"x\u20acyz", "yz"},             // the middle byte is the euro sign's second
      {"\u20ac\u20ac", "\u20ac"},      // the middle byte starts a character
      {"ab\U0001F600c", "c"},          // inside a four-byte character
      {"\x80\x80\x80\x80", ""},        // no character start at all: nothing, never a failure
  };
  for (const auto& c : cases) EXPECT_EQ(mod::second_half(c.content), c.kept) << c.content;
}

// The cut happens before the append, only above the limit, and keeps the newer half.
TEST(UpdateLog, AppendsTimedLinesAndCutsAnOversizedLog) {
  vorel::test::TempDir temp;
  mod::record_data_folder(temp.path());
  const auto log = temp / "ota.log";
  const std::string middle_inside_euro = std::string(249'999, 'a') + "\u20ac" + std::string(249'998, 'b');
  ASSERT_EQ(middle_inside_euro.size(), 500'000u);
  struct Case {
    std::string content;
    std::string kept;
  };
  const Case cases[] = {
      {std::string(400'000, 'o'), std::string(400'000, 'o')},  // at the limit: not cut
      {std::string(400'001, 'o'), std::string(200'001, 'o')},
      {std::string(250'000, 'a') + std::string(250'000, 'b'), std::string(250'000, 'b')},
      {middle_inside_euro, std::string(249'998, 'b')},
  };
  for (const auto& c : cases) {
    vorel::test::write_text(log, c.content);
    const auto before = std::chrono::system_clock::now();
    testing::internal::CaptureStderr();
    mod::log_update("check: HTTP 500");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ota: check: HTTP 500\n");
    const auto after = std::chrono::system_clock::now();

    const std::string text = vorel::test::read_text(log);
    ASSERT_TRUE(text.starts_with(c.kept) && text.size() > c.kept.size()) << text.size();
    const std::string line = text.substr(c.kept.size());
    const long long stamp = std::stoll(line);
    EXPECT_EQ(line, std::to_string(stamp) + " check: HTTP 500\n");
    EXPECT_GE(stamp, std::chrono::duration_cast<seconds>(before.time_since_epoch()).count());
    EXPECT_LE(stamp, std::chrono::duration_cast<seconds>(after.time_since_epoch()).count());
  }

  // A missing log is created; a later line goes after it.
  std::filesystem::remove(log);
  mod::log_update("one");
  mod::log_update("two");
  const std::string text = vorel::test::read_text(log);
  EXPECT_NE(text.find(" one\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" two\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}
