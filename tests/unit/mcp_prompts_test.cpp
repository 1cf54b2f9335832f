// The engine's MCP prompts and completions, on a real design store in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mcp/prompts.h"
#include "mcp/tool_results.h"
#include "platform/utf8.h"
#include "test_support.h"

namespace vorel::engine_program {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, store and `Prompts`, so designs of one test are not
// seen by another. Tests put design files into the folder first and then ask through `get` or
// `values`, which also check rules that hold for every good answer. Tests that expect a refusal
// call `prompts_` directly, since these helpers count an error as a failure.
class PromptsTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the store is set up on a folder that does not exist yet.
  // The folder has to be there before `put_design` writes into it.
  PromptsTest() { fs::create_directories(folder_); }

  // A design file as the store writes it, with a creation time of our choosing so that the
  // order "newest first" is known.
  void put_design(const std::string& id, const std::string& name, int created, Json elements = Json::array(),
                  int width = 1080, int height = 1080) {
    // The text takes 24 characters and the final zero. `created` counts seconds after midnight and
    // is split into minutes and seconds: 149 becomes 00:02:29. The hour is fixed, so values from 0
    // to 3599 give a valid time, and a larger value means a newer design.
    char when[40];
    std::snprintf(when, sizeof when, "2024-01-01T00:%02d:%02d.000Z", created / 60, created % 60);
    Json design = {{"schema", 2},         {"id", id},         {"name", name},
                   {"width", width},      {"height", height}, {"background", "#ffffff"},
                   {"createdAt", when},   {"modifiedAt", when}, {"version", 3},
                   {"elements", std::move(elements)}};
    // Writes the file past the store, which has already been built by then. The tests rely on the
    // store noticing files that appear later. The file name is taken from the same id as the one
    // inside the JSON.
    test::write_text(folder_ / (id + ".json"), json_text(design));
  }

  // Asks for a prompt that is expected to exist. On an error the failure is recorded and an answer
  // with no messages is returned, so `texts_of` can still walk through it and the test goes on.
  Json get(const std::string& name, const Json& arguments) {
    auto result = prompts_.get(name, arguments);
    EXPECT_TRUE(result) << name << " " << arguments.dump() << ": " << result.error();
    if (!result) return {{"description", ""}, {"messages", Json::array()}};
    // Checked for every prompt fetched through this helper, on the serialised answer and not on
    // the bare text, because escaping can make it much longer. Calls that ignore the return value
    // are made for this check.
    EXPECT_LE(json_text(*result).size(), kAnswerBudget);
    return *result;
  }

  // The text of every text message, one after the other.
  static std::string texts_of(const Json& result) {
    std::string text;
    for (const auto& message : result["messages"]) {
      EXPECT_EQ(message["role"], "user");
      // Parts of another type are skipped, such as the design embedded as a resource in a review,
      // so searches in the result cover only the words addressed to the model.
      if (message["content"]["type"] == "text") text += message["content"]["text"].get<std::string>() + "\n";
    }
    return text;
  }

  // Fetches the suggestions for one argument. A null `context` stands for an app that sends none.
  // An error is recorded and gives an empty list, so a test that expects an empty list still fails
  // if the request was refused.
  std::vector<std::string> values(const Json& ref, const std::string& argument, const std::string& typed,
                                  const Json& context = nullptr) {
    auto result = prompts_.complete(ref, {{"name", argument}, {"value", typed}}, context);
    EXPECT_TRUE(result) << ref.dump() << " " << argument << ": " << result.error();
    if (!result) return {};
    const Json& completion = (*result)["completion"];
    // `hasMore` must be true exactly when `total` exceeds the number of values sent: 150 matches
    // with 100 values means true, 50 with 50 means false.
    EXPECT_EQ(completion["total"].get<std::size_t>() > completion["values"].size(), completion["hasMore"].get<bool>());
    return completion["values"].get<std::vector<std::string>>();
  }

  // The order of these four members matters. C++ initialises them as declared, and each one uses
  // the one before: the folder lies in `dir_`, the store works on `folder_`, and `prompts_` is
  // given `store_`. They are destroyed in reverse, so the temporary folder goes last.
  test::TempDir dir_;
  fs::path folder_ = dir_ / "designs";
  DesignStore store_{folder_};
  Prompts prompts_{store_};
};

Json prompt_ref(const std::string& name) { return {{"type", "ref/prompt"}, {"name", name}}; }
Json resource_ref(const std::string& uri) { return {{"type", "ref/resource"}, {"uri", uri}}; }

// Place and size are fixed, as the tests only care about the number of elements and the text they
// hold.
Json text_element(const std::string& id, const std::string& text) {
  return {{"id", id}, {"type", "text"}, {"x", 10}, {"y", 20}, {"width", 500}, {"height", 80}, {"text", text}};
}

TEST_F(PromptsTest, ListsEachPromptWithItsArguments) {
  const Json list = prompts_.list();
  // Prompt names with their arguments; the bool says whether the argument is required. The order
  // counts, because the loops below compare position by position.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, bool>>>> expected = {
      {"make_poster", {{"brief", true}, {"width", false}, {"height", false}, {"style", false}}},
      {"review_design", {{"design_id", true}}},
      {"adapt_design", {{"design_id", true}, {"width", true}, {"height", true}}},
  };
  // Must stop the test on a mismatch: the loop indexes the answer by the length of `expected`, and
  // reading past the end of a constant JSON array is undefined. The same holds for the check on
  // the arguments further down.
  ASSERT_EQ(list["prompts"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& prompt = list["prompts"][i];
    EXPECT_EQ(prompt["name"], expected[i].first);
    EXPECT_FALSE(prompt["title"].get<std::string>().empty());
    EXPECT_FALSE(prompt["description"].get<std::string>().empty());
    ASSERT_EQ(prompt["arguments"].size(), expected[i].second.size()) << prompt.dump();
    for (std::size_t a = 0; a < expected[i].second.size(); ++a) {
      const Json& argument = prompt["arguments"][a];
      EXPECT_EQ(argument["name"], expected[i].second[a].first);
      EXPECT_EQ(argument["required"], expected[i].second[a].second) << argument.dump();
      EXPECT_FALSE(argument["description"].get<std::string>().empty());
    }
  }
}

TEST_F(PromptsTest, PosterMessageCarriesTheBriefSizeAndTools) {
  // Quotes, line breaks and a character of several bytes, all of which must reach the message as
  // they were typed and not in escaped form.
  const std::string brief = "Jazz night at \"Le Caveau\"\nFriday 12 July, 9 pm\nTickets 15 \xE2\x82\xAC";
  const Json result = get("make_poster", {{"brief", "  " + brief + "\n"}, {"width", "1200"}, {"height", " 1800 "},
                                          {"style", "dark, neon"}});
  ASSERT_EQ(result["messages"].size(), 1u);
  const std::string text = texts_of(result);
  // The list names `std::string` for each item because `brief` is one, and a braced list in a loop
  // needs a single type. The 60 pixels come from the width: 5% of 1200, the smaller of 1200 and
  // 1800.
  for (const std::string& part : {brief, std::string("1200 x 1800"), std::string("dark, neon"),
                                 std::string("create_design"), std::string("apply_changes"), std::string("add_element"),
                                 std::string("render_design"), std::string("4.5:1"), std::string("3:1"),
                                 std::string("60 pixels"),  // 5% of the shorter side
                                 std::string("smaller than 30 pixels")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  // Sizes left out, or sent empty as some apps do, leave the size to the brief.
  for (const Json& arguments :
       {Json{{"brief", "Bake sale"}}, Json{{"brief", "Bake sale"}, {"width", ""}, {"height", " "}, {"style", ""}}}) {
    const std::string unsized = texts_of(get("make_poster", arguments));
    // Both forms must lead to the same sentence, so an empty or blank size counts as left out and
    // is not refused as a bad number.
    EXPECT_NE(unsized.find("if it names none, 1080 x 1080"), std::string::npos) << unsized;
    // Without a style the whole "Style:" part is left out, so no empty heading remains.
    EXPECT_EQ(unsized.find("Style:"), std::string::npos);
  }
  // The longest brief and style, of the bytes that grow most when escaped, still fit.
  get("make_poster", {{"brief", std::string(kMaxBriefBytes, '"')}, {"style", std::string(kMaxStyleBytes, '\\')}});
  // One side given: the other takes create_design's default.
  EXPECT_NE(texts_of(get("make_poster", {{"brief", "x"}, {"height", "1920"}})).find("1080 x 1920 pixels"),
            std::string::npos);
}

TEST_F(PromptsTest, ReviewEmbedsTheDesignAsAResource) {
  // The quotes in the name are there to show that it is quoted as data: the message has to hold it
  // in the form "Summer \"sale\"", with the inner quotes escaped.
  put_design("poster-1", "Summer \"sale\"", 1, Json::array({text_element("headline", "50% off")}));
  const Json result = get("review_design", {{"design_id", "poster-1"}});
  // The design comes first as a resource and the instructions follow as text. This is an ASSERT
  // because the next line takes the first message.
  ASSERT_EQ(result["messages"].size(), 2u) << result.dump();
  const Json& content = result["messages"][0]["content"];
  EXPECT_EQ(content["type"], "resource");
  EXPECT_EQ(content["resource"]["uri"], "vorel://design/poster-1");
  EXPECT_EQ(content["resource"]["mimeType"], "application/json");
  // Both sides are compared as parsed JSON, so the embedded text may be laid out differently but
  // must hold the complete design as the store gives it.
  EXPECT_EQ(Json::parse(content["resource"]["text"].get<std::string>()), *store_.get("poster-1"));
  const std::string text = texts_of(result);
  for (const char* part : {"\"Summer \\\"sale\\\"\"", "poster-1", "4.5:1", "3:1", "Sizes", "Alignment",
                           "apply_changes", "\"design_id\": \"poster-1\"", "version"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_NE(result["description"].get<std::string>().find("Summer"), std::string::npos);
}

TEST_F(PromptsTest, ReviewOfALargeDesignPointsToPaging) {
  // One design too large by far, and one whose JSON fits the budget but not once it is
  // escaped again inside the answer (every quote doubles).
  Json many = Json::array();
  for (int i = 0; i < 400; ++i) many.push_back(text_element("t" + std::to_string(i), "Line " + std::to_string(i)));
  put_design("big", "Big", 1, many);
  // Each of the 10,000 quotes takes two bytes in the design's JSON, about 20,000 in all. Put as a
  // string into the answer, each pair becomes four bytes, about 40,000 in all.
  put_design("quotes", "Quotes", 2, Json::array({text_element("q", std::string(10000, '"'))}));
  // Secures the point of this design: it must be within the budget by itself. If the budget were
  // lowered below that, the case would be the same as "big" and show nothing new.
  ASSERT_LT(json_text(*store_.get("quotes")).size(), kAnswerBudget);
  for (const char* id : {"big", "quotes"}) {
    const Json result = get("review_design", {{"design_id", id}});
    // A single message means that the design was not embedded. The text has to tell how to fetch
    // it in parts instead.
    ASSERT_EQ(result["messages"].size(), 1u) << id;
    const std::string text = texts_of(result);
    for (const char* part : {"get_design", "offset", "limit", "render_design", "4.5:1", "apply_changes"})
      EXPECT_NE(text.find(part), std::string::npos) << id << ": " << part << "\n" << text;
  }
  // The message also says how many elements of a type there are, here all 400 of them text, which
  // gives an idea of the size before paging starts.
  EXPECT_NE(texts_of(get("review_design", {{"design_id", "big"}})).find("400 text"), std::string::npos);
}

TEST_F(PromptsTest, AdaptNamesBothSizesAndTheChangeToMake) {
  // An upright design with no elements, so that turning it to 1920 x 1080 changes both sides.
  put_design("story", "Launch", 1, Json::array(), 1080, 1920);
  // The sizes arrive as strings but have to appear as numbers in the `set` object of the change.
  // The margin of 54 pixels is 5% of the shorter new side, 1080, and 0.56 is the new height over
  // the old one, 1080 / 1920 = 0.5625.
  const std::string text = texts_of(get("adapt_design", {{"design_id", "story"}, {"width", "1920"}, {"height", "1080"}}));
  for (const char* part : {"\"Launch\"", "from 1080 x 1920 to 1920 x 1080", "get_design {\"id\": \"story\"}",
                           "{\"op\": \"design\", \"set\": {\"width\": 1920, \"height\": 1080}}", "apply_changes",
                           "version", "54 pixels", "about 0.56", "render_design"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("already"), std::string::npos);
  // Asking for the size that the design already has is answered with a remark and not with an
  // error.
  EXPECT_NE(texts_of(get("adapt_design", {{"design_id", "story"}, {"width", "1080"}, {"height", "1920"}})).find("already"),
            std::string::npos);
}

TEST_F(PromptsTest, RefusesBadArgumentsInWords) {
  put_design("ok", "Fine", 1);
  // This is valid JSON, but its name is a number and the other fields are absent, so the store
  // finds the file and cannot read it as a design. That has to give another message than an id
  // that does not exist.
  test::write_text(folder_ / "broken.json", "{\"schema\": 2, \"name\": 5}");
  // One megabyte, used as a value, a prompt name and an argument name, to show that errors do not
  // repeat their input at full length.
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* prompt;
    Json arguments;
    // A part that the message must contain; the rest of the wording is free.
    const char* error;
  };
  // Arguments must be strings, so the number 1080 is refused where "1080" would do. The string
  // with a zero byte is built with its length, 3, since otherwise it would end at the zero. A
  // brief of 8193 bytes is one past the limit. `../settings` is refused for its form, with another
  // message than an unknown id gets.
  const Case cases[] = {
      {"nope", Json::object(), "unknown prompt \"nope\""},
      {"make_poster", Json::array(), "arguments must be an object"},
      {"make_poster", "brief", "arguments must be an object"},
      {"make_poster", Json::object(), "make_poster needs brief"},
      {"make_poster", {{"brief", " \n\t "}}, "make_poster needs brief"},
      {"make_poster", {{"brief", "x"}, {"colour", "red"}}, "unknown argument \"colour\""},
      {"make_poster", {{"brief", "x"}, {"width", 1080}}, "width must be a string"},
      {"make_poster", {{"brief", std::string(kMaxBriefBytes + 1, 'b')}}, "brief is 8193 bytes; at most 8192"},
      {"make_poster", {{"brief", "caf\xE9"}}, "brief must be UTF-8"},
      {"make_poster", {{"brief", std::string("a\0b", 3)}}, "brief must not hold control characters"},
      {"make_poster", {{"brief", "x"}, {"style", "\x1b[31m"}}, "style must not hold control characters"},
      {"review_design", Json::object(), "review_design needs design_id"},
      {"review_design", {{"design_id", "../settings"}}, "is not a design id"},
      {"review_design", {{"design_id", "missing"}}, "no design has the id \"missing\""},
      {"review_design", {{"design_id", "broken"}}, "the design \"broken\" cannot be read"},
      {"adapt_design", {{"design_id", "ok"}, {"width", "800"}}, "adapt_design needs height"},
      {"adapt_design", {{"design_id", "missing"}, {"width", "800"}, {"height", "600"}}, "no design has the id"},
      {"adapt_design", {{"design_id", "ok"}, {"width", "800"}, {"height", huge}}, "height must be a whole number"},
  };
  for (const auto& c : cases) {
    auto result = prompts_.get(c.prompt, c.arguments);
    ASSERT_FALSE(result) << c.prompt << " " << c.arguments.dump().substr(0, 200);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_LT(result.error().size(), 1000u) << c.prompt;
  }
  // Sizes are digits only, within a design's limits.
  for (const char* side : {"0", "16385", "1080.0", "+1080", "-5", "1e3", "0x400", "1080px", "10 80",
                           "99999999999999999999", "\xD9\xA1\xD9\xA0"}) {
    // One argument is enough, as the size is checked even when the other side is missing. 0 and
    // 16385 lie just outside the range, and the row of twenty nines does not fit into 64 bits, so
    // it must not wrap round into a valid size.
    auto result = prompts_.get("make_poster", {{"brief", "x"}, {"width", side}});
    ASSERT_FALSE(result) << side;
    EXPECT_NE(result.error().find("width must be a whole number of pixels from 1 to 16384"), std::string::npos)
        << result.error();
  }
  // Both ends of the range are allowed, and a leading zero does no harm.
  for (const char* side : {"1", "16384", "0800"})
    EXPECT_TRUE(prompts_.get("make_poster", {{"brief", "x"}, {"width", side}})) << side;
  // A hostile name or key is quoted short, whatever its bytes.
  for (const auto& error : {prompts_.get(huge + "\xff", nullptr).error(),
                            prompts_.get("make_poster", {{"brief", "x"}, {huge, "y"}}).error()}) {
    EXPECT_LT(error.size(), 400u);
    // The prompt name ends in a byte that is never valid in UTF-8, so the error cannot simply copy
    // it. Cutting a long name must not split a character either.
    EXPECT_TRUE(platform::is_valid_utf8(error));
  }
}

TEST_F(PromptsTest, CompletesDesignIdsByIdPrefixAndName) {
  // The creation times 1 to 4 fix the order of the answers: c1, b1, a2-flyer, a1-poster.
  put_design("a1-poster", "Summer Sale", 1);
  put_design("a2-flyer", "WINTER sale", 2);
  put_design("b1", "\xC3\x89t\xC3\xA9 festival", 3);  // Été festival
  put_design("c1", "Poster for a1", 4);
  test::write_text(folder_ / "a3.json", "not a design");  // cannot be opened: never offered
  struct Case {
    const char* typed;
    std::vector<std::string> expected;
  };
  // Ids match from their start, names also further in. That is why "a1" finds two designs: c1
  // through its name "Poster for a1" and a1-poster through its id. The newer one comes first, so
  // the kind of match does not affect the order. No match is an empty list and no error.
  const Case cases[] = {
      {"", {"c1", "b1", "a2-flyer", "a1-poster"}},
      {"a1", {"c1", "a1-poster"}},
      {"a2-", {"a2-flyer"}},
      {"sAlE", {"a2-flyer", "a1-poster"}},
      {"\xC3\xA9T\xC3\x89", {"b1"}},  // éTÉ: case ignored beyond ASCII too
      {"poster", {"c1"}},  // an id matches from its start only
      {"fest", {"b1"}},
      {"zzz", {}},
  };
  for (const Json& ref : {prompt_ref("review_design"), prompt_ref("adapt_design"), resource_ref("vorel://design/{id}"),
                          resource_ref("vorel://design/{id}/preview.png")}) {
    // The same value has two names: `design_id` in the prompts and `id` in the resource templates,
    // after their placeholder. All four references must give the same suggestions.
    const std::string argument = ref["type"] == "ref/prompt" ? "design_id" : "id";
    for (const auto& c : cases) EXPECT_EQ(values(ref, argument, c.typed), c.expected) << ref.dump() << " " << c.typed;
  }
}

TEST_F(PromptsTest, CompletionStopsAtAHundredAndCountsTheRest) {
  // The ids run from d1000 to d1149, with the creation time rising along with them. Newest first,
  // the hundred values sent therefore end at 1149 - 99 = 1050.
  for (int i = 0; i < 150; ++i) put_design("d" + std::to_string(1000 + i), "Design " + std::to_string(i), i);
  // Calls `complete` directly, because `values` returns only the list and this test also needs
  // `total` and `hasMore`.
  auto result = prompts_.complete(prompt_ref("review_design"), {{"name", "design_id"}, {"value", ""}}, nullptr);
  ASSERT_TRUE(result) << result.error();
  const Json& completion = (*result)["completion"];
  ASSERT_EQ(completion["values"].size(), 100u);
  EXPECT_EQ(completion["values"][0], "d1149");  // newest first
  EXPECT_EQ(completion["values"][99], "d1050");
  // Counts every match, not only the hundred that were sent.
  EXPECT_EQ(completion["total"], 150);
  EXPECT_EQ(completion["hasMore"], true);
  // Fewer than a hundred match: all of them, nothing more to come.
  EXPECT_EQ(values(prompt_ref("review_design"), "design_id", "d11").size(), 50u);
  EXPECT_EQ(values(prompt_ref("review_design"), "design_id", "design 14").size(), 11u);  // 14, 140..149
}

TEST_F(PromptsTest, CompletesCommonSizes) {
  struct Case {
    const char* prompt;
    const char* argument;
    const char* typed;
    Json context;
    std::vector<std::string> first;  // the values offered first, in order
    // How many values come back in all, so a row can check the whole number while `first` names
    // only the leading ones.
    std::size_t count;
  };
  // What was typed works as a prefix: "19" leaves only 1920, "1" leaves seven sizes, and "abc"
  // leaves none without being an error. The other side changes the order but not the number: with
  // a height of 2160 the width 3840 moves to the front, 1080 follows, and there are still 11. A
  // side such as "1080.5" is no error either.
  const Case cases[] = {
      {"make_poster", "width", "19", nullptr, {"1920"}, 1},
      {"make_poster", "width", "1", nullptr, {"1080", "1920", "1280", "1200", "1500", "1000", "1748"}, 7},
      {"make_poster", "width", "abc", nullptr, {}, 0},
      {"make_poster", "height", "", nullptr, {"1080", "1350", "1920", "720"}, 13},
      // The other side, when the app sends it, puts the sizes that go with it first.
      {"make_poster", "height", "", {{"arguments", {{"width", "1080"}}}}, {"1080", "1350", "1920", "720"}, 13},
      {"adapt_design", "height", "", {{"arguments", {{"width", "2480"}, {"design_id", "x"}}}}, {"3508", "1080"}, 13},
      {"adapt_design", "width", "", {{"arguments", {{"height", "1080"}}}}, {"1080", "1920", "1280"}, 11},
      {"adapt_design", "width", "", {{"arguments", {{"height", "1080.5"}}}}, {"1080", "1920", "1280"}, 11},
      {"adapt_design", "width", "", {{"arguments", {{"height", "2160"}}}}, {"3840", "1080"}, 11},
  };
  for (const auto& c : cases) {
    auto got = values(prompt_ref(c.prompt), c.argument, c.typed, c.context);
    EXPECT_EQ(got.size(), c.count) << c.prompt << " " << c.argument << " " << c.typed << " " << c.context.dump();
    // Cuts the answer to the length of `first` but never lengthens it. A plain resize to that
    // length would pad a short answer with empty strings; this way it stays short and the
    // comparison fails.
    got.resize(std::min(got.size(), c.first.size()));
    EXPECT_EQ(got, c.first) << c.prompt << " " << c.argument << " " << c.typed << " " << c.context.dump();
  }
}

TEST_F(PromptsTest, CompletionOfWhatWeDoNotHaveIsEmpty) {
  // There has to be a design that an empty typed value would match, or the empty answers below
  // could come from an empty store.
  put_design("a1", "Anything", 1);
  // Well-formed requests for something unknown. They are answered with an empty completion, while
  // requests of the wrong shape are refused as errors.
  const std::pair<Json, const char*> cases[] = {
      {prompt_ref("nope"), "design_id"},
      {prompt_ref("make_poster"), "design_id"},  // not one of its arguments
      {prompt_ref("make_poster"), "brief"},      // one we do not complete
      {prompt_ref("review_design"), "width"},
      {resource_ref("vorel://design/{id}"), "name"},
      {resource_ref("vorel://other/{id}"), "id"},
      {resource_ref("vorel://design/a1"), "id"},
      {prompt_ref(std::string(1 << 20, 'p') + "\xff"), "design_id"},
  };
  for (const auto& [ref, argument] : cases) {
    auto result = prompts_.complete(ref, {{"name", argument}, {"value", ""}}, nullptr);
    ASSERT_TRUE(result) << ref.dump().substr(0, 100) << " " << argument << ": " << result.error();
    // The whole object is compared, so `total` and `hasMore` must be present even when there is
    // nothing to offer.
    EXPECT_EQ((*result)["completion"], Json({{"values", Json::array()}, {"total", 0}, {"hasMore", false}}));
  }
}

TEST_F(PromptsTest, RefusesMalformedCompletionRequests) {
  // A correct argument, shared by the rows that test a bad `ref`, so that only the `ref` can be
  // the cause of the error.
  const Json design_id = {{"name", "design_id"}, {"value", ""}};
  struct Case {
    Json ref;
    Json argument;
    Json context;
    const char* error;
  };
  // Each row breaks one thing: the type of `ref`, its kind, the field its kind needs, the argument
  // or the context. A `ref` without a type gets the same message as one that is no object.
  const Case cases[] = {
      {"ref/prompt", design_id, nullptr, "ref must be an object"},
      {nullptr, design_id, nullptr, "ref must be an object"},
      {Json::array({prompt_ref("review_design")}), design_id, nullptr, "ref must be an object"},
      {{{"name", "review_design"}}, design_id, nullptr, "ref must be an object"},
      {{{"type", "ref/tool"}, {"name", "x"}}, design_id, nullptr, "unknown ref type \"ref/tool\""},
      {{{"type", std::string(1 << 20, 't')}}, design_id, nullptr, "unknown ref type"},
      {{{"type", "ref/prompt"}}, design_id, nullptr, "a ref/prompt needs a name"},
      {{{"type", "ref/resource"}, {"uri", 5}}, design_id, nullptr, "a ref/resource needs a uri"},
      {prompt_ref("review_design"), {{"name", "design_id"}}, nullptr, "argument must be an object of two strings"},
      {prompt_ref("review_design"), {{"name", "design_id"}, {"value", 12}}, nullptr, "argument must be"},
      {prompt_ref("review_design"), "design_id", nullptr, "argument must be"},
      {prompt_ref("make_poster"), {{"name", "width"}, {"value", ""}}, "x", "context must be an object"},
      {prompt_ref("make_poster"), {{"name", "width"}, {"value", ""}}, {{"arguments", 5}}, "context.arguments must be"},
  };
  for (const auto& c : cases) {
    auto result = prompts_.complete(c.ref, c.argument, c.context);
    ASSERT_FALSE(result) << c.ref.dump().substr(0, 100) << " " << c.argument.dump();
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error().substr(0, 300);
    // One row sends a type of a megabyte, so the message has to shorten what it quotes.
    EXPECT_LT(result.error().size(), 400u);
  }
}

TEST_F(PromptsTest, HostileTypedValuesGetNoSuggestions) {
  // The id starts with "a", as some typed values below do. If a bad byte were dropped and the rest
  // used, "a" would match this design and the list would not be empty.
  put_design("a1", "Anything", 1);
  // A megabyte of text, a byte that is never valid, a character cut off after its first byte, a
  // zero byte, and a surrogate, which UTF-8 does not allow. The length 2 keeps the zero byte in
  // the string.
  for (const std::string& typed : {std::string(1 << 20, 'a'), std::string("a\xff"), std::string("\xC3"),
                                   std::string("a\0", 2), std::string("\xED\xA0\x80")})
    for (const Json& ref : {prompt_ref("review_design"), prompt_ref("make_poster")}) {
      const std::string argument = ref["name"] == "review_design" ? "design_id" : "width";
      // `values` also expects success, so such input must be answered with an empty list and not
      // with an error. It is tried both on ids from the store and on the fixed list of sizes.
      EXPECT_TRUE(values(ref, argument, typed).empty()) << typed.substr(0, 20);
    }
}

}  // namespace
}  // namespace vorel::engine_program
