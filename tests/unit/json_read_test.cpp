// Reading JSON from outside: the whole byte range, bounded nesting, short and valid messages.
#include <gtest/gtest.h>

#include <string>

#include "json/read.h"
#include "platform/utf8.h"

namespace vorel::json {
namespace {

using namespace std::string_literals;

TEST(ReadJson, TheWholeByteRangeIsOneValue) {
  // `error` is the full message for a NUL byte; for other failures just its beginning is compared.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The `s` suffix keeps NUL bytes, and what follows them, inside the text. Columns count from 1:
  // in {"a":"x\0y"} seven bytes come before the NUL, so it is at column 8.
  const Case cases[] = {
      {" {\"a\": [1, 2.5, null]}\r\n\t", ""},
      {"\xEF\xBB\xBF{}", ""},  // a byte-order mark in front is allowed
      {"{}\0{\"version\":\"6.6.6\"} junk"s, "a NUL byte at line 1 column 3"},
      {"{}\n\0"s, "a NUL byte at line 2 column 1"},
      {"{\"a\":\"x\0y\"}"s, "a NUL byte at line 1 column 8"},
      {"{} x", "syntax error while parsing value - unexpected end of input"},  // any text after the value
      {"{\"k\": \"\xe9t\xe9\"}", "invalid string: ill-formed UTF-8 byte"},
      {"", "syntax error while parsing value - unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto read = read_ordered_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    // The message may quote the input, and it must be valid UTF-8 even when the input is not.
    EXPECT_TRUE(platform::is_valid_utf8(read.error()));
    EXPECT_EQ(read.error().find("json.exception"), std::string::npos) << read.error();
    // 14 characters are enough for "invalid string" or "syntax error w" and leave the parser free
    // in the rest of its wording.
    if (c.error.starts_with("a NUL")) EXPECT_EQ(read.error(), c.error);
    else EXPECT_NE(read.error().find(c.error.substr(0, 14)), std::string::npos) << read.error();
  }
}

TEST(ReadJson, NestingIsBoundedBeforeATreeIsBuilt) {
  // One column per level, so the bracket that goes one past a limit of 128 is at column 129.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json(nested(kMaxDepth)));
  auto too_deep = read_json(nested(kMaxDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "nesting deeper than 128 levels at line 1 column 129");
  // Far beyond any stack: refused just the same, and brackets inside strings do not count.
  EXPECT_FALSE(read_json("{\"id\":" + nested(500'000) + "}"));
  EXPECT_TRUE(read_json("\"" + std::string(100'000, '[') + "\""));
  EXPECT_TRUE(check_json(nested(10), {.max_depth = 10}));
  // The limit itself is allowed, one level more is not.
  EXPECT_FALSE(check_json(nested(11), {.max_depth = 10}));
}

TEST(ReadJson, DuplicateKeysAtAnyDepthWhenAsked) {
  EXPECT_TRUE(read_json(R"({"a":1,"a":2})"));
  EXPECT_EQ(read_json(R"({"x":{"y":1,"y":2}})", {.refuse_duplicate_keys = true}).error(), "duplicate key \"y\"");
  // The same key in sibling objects is no duplicate; keys are compared within one object.
  EXPECT_TRUE(read_json(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":1},{"x":2}]})", {.refuse_duplicate_keys = true}));
}

TEST(ReadJson, MessagesQuoteShortExcerptsOfWhatWasRead) {
  // Far outside the range of a double, so it is refused, and a message quoting it whole would run
  // to 20,000 characters.
  const std::string huge_number = "1" + std::string(20'000, '0') + "e99999";
  auto overflow = read_json("[" + huge_number + "]");
  ASSERT_FALSE(overflow);
  EXPECT_LT(overflow.error().size(), 200u) << overflow.error();
  auto long_literal = read_json("[" + std::string(20'000, 't') + "]");
  ASSERT_FALSE(long_literal);
  EXPECT_LT(long_literal.error().size(), 200u) << long_literal.error();

  EXPECT_EQ(excerpt("short"), "short");
  // Cut on a character boundary: the two-byte é is never split.
  EXPECT_EQ(excerpt("ab\u00e9cd", 3), "ab\u2026");
  // The stray byte becomes U+FFFD and the inner quote is escaped.
  EXPECT_EQ(quote("a\xe9\"b"), "\"a\xEF\xBF\xBD\\\"b\"");
}

}  // namespace
}  // namespace vorel::json
