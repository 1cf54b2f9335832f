// How many crashes of the page's web process the shell takes before it stops reloading, and
// what the page hears after a restart.
#include <gtest/gtest.h>

#include "shell/page/web_process_guard.h"

namespace vorel::shell {
namespace {

using std::chrono::seconds;

TEST(WebProcessGuard, ThreeCrashesWithinAMinuteAreTooManyAndOlderOnesAreForgotten) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* what;
    std::vector<int> at;  // seconds after start of each crash
    bool gives_up;        // at the last one
  };
  for (const Case& c : std::vector<Case>{{"one", {0}, false},
                                         {"two close together", {0, 1}, false},
                                         {"three in a minute", {0, 20, 59}, true},
                                         {"three over more than a minute", {0, 30, 60}, false},
                                         {"a fourth after a quiet minute", {0, 1, 120, 121}, false},
                                         {"three again after a quiet minute", {0, 1, 120, 121, 122}, true}}) {
    CrashCount count;
    bool gave_up = false;
    for (int second : c.at) gave_up = count.note(start + seconds(second));
    EXPECT_EQ(gave_up, c.gives_up) << c.what;
  }
}

TEST(WebProcessGuard, ThePageHearsWhyItWasRestarted) {
  EXPECT_EQ(page_restarted_json(WEBKIT_WEB_PROCESS_CRASHED), R"({"t":"page-restarted","reason":"crashed"})");
  EXPECT_EQ(page_restarted_json(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT), R"({"t":"page-restarted","reason":"memory"})");
  EXPECT_EQ(page_restarted_json(WEBKIT_WEB_PROCESS_TERMINATED_BY_API), R"({"t":"page-restarted","reason":"reload"})");
}

}  // namespace
}  // namespace vorel::shell
