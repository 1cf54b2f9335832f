// vorel:// links: which are valid, and the engine page each one opens.
#include "shell/links/deep_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorel::shell {
namespace {

// 13 bytes long; the size-limit rows subtract this, the 16 of kId16 and 1 for the "#" to reach an
// exact total.
const std::string kJoin = "vorel://join/";
const std::string kId16 = "abcdEFGH0123-_xy";

struct JoinCase {
  std::string link;
  bool valid;
};

TEST(DeepLink, JoinLinks) {
  // Ids of 16 and 64 characters pass, 15 and 65 fail. The rows with a bad id character keep the
  // length in range, so that only the character can reject them: "abcdefgh.ijklmnop" has 17. At
  // the size limit, 13 + 16 + 1 + 2018 makes 2048 bytes and passes; one more "f" fails.
  const JoinCase cases[] = {
      {kJoin + std::string(15, 'a'), false},
      {kJoin + std::string(16, 'a'), true},
      {kJoin + std::string(64, 'a'), true},
      {kJoin + std::string(65, 'a'), false},
      {kJoin + kId16, true},
      {kJoin, false},
      {kJoin + "abcdefgh.ijklmnop", false},  // "." is no id character
      {kJoin + "abcdefghijklmnop/", false},  // nor is "/"
      {kJoin + "abcdefghijklmnöp", false},   // nor a non-ASCII letter
      {kJoin + kId16 + "#", true},           // an empty fragment
      {kJoin + kId16 + "#a.b/c", true},
      {kJoin + kId16 + "#-_=&%.:/~AZaz09", true},
      {kJoin + kId16 + "#a b", false},
      {kJoin + kId16 + "#a#b", false},
      {kJoin + kId16 + "#a?b", false},
      {kJoin + std::string(15, 'a') + "#aaaa", false},  // the id ends at the "#"
      {"VOREL://join/" + kId16, false},
      {"vorel://Join/" + kId16, false},
      {"vorel://join" + kId16, false},
      {" " + kJoin + kId16, false},
      {kJoin + kId16 + "#" + std::string(2048 - 13 - 16 - 1, 'f'), true},  // 2048 bytes
      {kJoin + kId16 + "#" + std::string(2049 - 13 - 16 - 1, 'f'), false},
  };
  for (const auto& c : cases) {
    // Links here reach 2049 bytes, so the trace is cut to 80; the two longest look alike once cut,
    // and only the byte count tells them apart.
    SCOPED_TRACE(c.link.substr(0, 80) + " (" + std::to_string(c.link.size()) + " bytes)");
    EXPECT_EQ(is_join_link(c.link), c.valid);
    // The general check must agree on every row: a malformed join link may not pass it as some
    // other kind of link.
    EXPECT_EQ(is_valid_link(c.link), c.valid);
  }
}

struct SettingsCase {
  std::string link;
  std::optional<std::string> subpath;
};

TEST(DeepLink, SettingsLinks) {
  const std::string w48(48, 'w');
  // A link holds at most two segments and one focus value, each of 1 to 48 characters; w48 + "w"
  // fails in both places. The longest valid link is thus 16 + 49 + 49 + 7 + 48 = 169 bytes.
  const SettingsCase cases[] = {
      {"vorel://settings", ""},
      {"vorel://settings/", ""},
      {"vorel://settings/ai", "/ai"},
      {"vorel://settings/ai/tools", "/ai/tools"},
      {"vorel://settings/ai/tools?focus=abc", "/ai/tools?focus=abc"},
      {"vorel://settings?focus=x", "?focus=x"},
      {"vorel://settings/?focus=x", "?focus=x"},
      {"vorel://settings/A-z_9/" + w48 + "?focus=" + w48, "/A-z_9/" + w48 + "?focus=" + w48},
      {"vorel://settings//", std::nullopt},
      {"vorel://settings/a/", std::nullopt},
      {"vorel://settings/a//b", std::nullopt},
      {"vorel://settings/a/b/c", std::nullopt},
      {"vorel://settings/" + w48 + "w", std::nullopt},
      {"vorel://settings/a.b", std::nullopt},
      {"vorel://settings/a b", std::nullopt},
      {"vorel://settingsx", std::nullopt},
      {"vorel://settingsx/a", std::nullopt},
      {"vorel://Settings", std::nullopt},
      {"vorel://settings?", std::nullopt},
      {"vorel://settings?focus=", std::nullopt},
      {"vorel://settings?focus=" + w48 + "w", std::nullopt},
      {"vorel://settings?focus=a&b=c", std::nullopt},
      {"vorel://settings?focus=a?b", std::nullopt},
      {"vorel://settings?other=abc", std::nullopt},
      {"vorel://settings?Focus=abc", std::nullopt},
      {"vorel://settings#x", std::nullopt},
      // 257 bytes; also longer than any well-formed settings link can be.
      {"vorel://settings/" + std::string(240, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(settings_subpath(c.link), c.subpath);
    EXPECT_EQ(is_valid_link(c.link), c.subpath.has_value());
  }
}

TEST(DeepLink, PageUrls) {
  // A join link goes whole into the "link" query value, percent-encoded: "%20" in its fragment
  // becomes "%2520", so that decoding once gives back the original, while "." and "~" stay. A
  // settings subpath is appended unchanged.
  const struct {
    uint16_t port;
    std::string link;
    std::optional<std::string> url;
  } cases[] = {
      {8123, kJoin + kId16,
       "http://127.0.0.1:8123/org/local/live/join?link=vorel%3A%2F%2Fjoin%2F" + kId16},
      {1, kJoin + kId16 + "#t=1&x=a.b:c/d~e%20",
       "http://127.0.0.1:1/org/local/live/join?link=vorel%3A%2F%2Fjoin%2F" + kId16 +
           "%23t%3D1%26x%3Da.b%3Ac%2Fd~e%2520"},
      {65535, kJoin + kId16 + "#",
       "http://127.0.0.1:65535/org/local/live/join?link=vorel%3A%2F%2Fjoin%2F" + kId16 + "%23"},
      {8123, "vorel://settings", "http://127.0.0.1:8123/org/local/settings"},
      {8123, "vorel://settings/", "http://127.0.0.1:8123/org/local/settings"},
      {8123, "vorel://settings/ai/tools?focus=abc",
       "http://127.0.0.1:8123/org/local/settings/ai/tools?focus=abc"},
      {8123, "vorel://settings?focus=abc", "http://127.0.0.1:8123/org/local/settings?focus=abc"},
      {8123, "vorel://settings/a/b/c", std::nullopt},
      {8123, kJoin + "short", std::nullopt},
      {8123, "https://example.com/", std::nullopt},
      {8123, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(page_url(c.port, c.link), c.url);
  }
}

}  // namespace
}  // namespace vorel::shell
