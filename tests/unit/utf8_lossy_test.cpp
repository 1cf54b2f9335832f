// Text from outside made valid UTF-8 for JSON output: bad bytes become U+FFFD, one each.
#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace vorel::platform {
namespace {

TEST(Utf8Lossy, ReplacesEachBadByteAndKeepsEverythingElse) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"", ""},
      {"/home/u/vorel é 日本 🙂", "/home/u/vorel é 日本 🙂"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"a\xe2\x82" "b", "a" + fffd + fffd + "b"},          // cut short
      {"\xc0\xaf", fffd + fffd},                          // overlong "/"
      {"\xed\xa0\x80", fffd + fffd + fffd},               // a surrogate
      {"end\xf0\x9f\x99", "end" + fffd + fffd + fffd},    // cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

}  // namespace
}  // namespace vorel::platform
