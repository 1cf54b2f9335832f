// Which addresses the main browser may show, open outside, or refuse.
#include <gtest/gtest.h>

#include "shell/page/navigation_policy.h"

namespace vorel::shell {
namespace {

struct Case {
  const char* address;
  NavigationDecision expected;
};

TEST(NavigationPolicy, DecidesByTheEnginePort) {
  using enum NavigationDecision;
  const Case cases[] = {
      {"http://127.0.0.1:4321", Allow},
      {"http://127.0.0.1:4321/", Allow},
      {"http://127.0.0.1:4321/org/local/settings?focus=a", Allow},
      {"http://127.0.0.1:4321?x=1", Allow},
      {"http://127.0.0.1:4321#top", Allow},
      {"http://localhost:4321/", Allow},
      {"blob:http://127.0.0.1:4321/7f1c-44", Allow},
      {"blob:http://localhost:4321", Allow},
      {"about:blank", Allow},
      // Another port, a longer port, a look-alike host: somebody else's page.
      {"http://127.0.0.1:4322/", OpenOutside},
      {"http://127.0.0.1:43210/", OpenOutside},
      {"http://127.0.0.1:4321.evil.example/", OpenOutside},
      {"http://127.0.0.1:4321@evil.example/", OpenOutside},
      {"https://127.0.0.1:4321/", OpenOutside},
      {"https://example.com/", OpenOutside},
      {"http://example.com/", OpenOutside},
      {"data:text/html,<p>hi</p>", Block},
      {"blob:https://example.com/1", Block},
      {"blob:http://127.0.0.1:4322/1", Block},
      {"file:///etc/passwd", Block},
      {"about:srcdoc", Block},
      {"about:blank#x", Block},
      {"javascript:alert(1)", Block},
      {"HTTP://127.0.0.1:4321/", Block},  // the policy compares text, case-sensitively
      {"", Block},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation_policy(c.address, 4321), c.expected) << c.address;
}

TEST(NavigationPolicy, FollowsThePortItIsGiven) {
  EXPECT_EQ(navigation_policy("http://127.0.0.1:4321/", 5000), NavigationDecision::OpenOutside);
  EXPECT_EQ(navigation_policy("http://127.0.0.1:5000/", 5000), NavigationDecision::Allow);
}

}  // namespace
}  // namespace vorel::shell
