// The bridge entry in JSON configuration files: reading, checking, adding, removing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp_install/config_edit.h"

namespace vorel::mcp_install {
namespace {

using Json = nlohmann::ordered_json;
// Passed wherever a target is wanted: a bare path converts to an `EntryTarget` with no custom data
// folder.
constexpr std::string_view kExe = "/opt/vorel/vorel";
// Just the last part, `mcp.json`, shows up in the messages expected below.
const std::filesystem::path kCursorFile = "/home/u/.cursor/mcp.json";

// Adds the entry and gives the new text. A failure is recorded with the input and the error's
// message, and the empty string returned then lets the caller's comparison fail as well instead of
// throwing.
std::string added(ConfigStyle style, std::string_view text, std::string_view exe = kExe) {
  auto result = add_entry(style, text, exe);
  EXPECT_TRUE(result) << text << " -> " << result.error().message;
  return result.value_or("");
}

// The counterpart of `added`. Removal takes no executable path, because an entry goes whatever
// command it holds.
std::string removed(ConfigStyle style, std::string_view text) {
  auto result = remove_entry(style, text);
  EXPECT_TRUE(result) << text << " -> " << result.error().message;
  return result.value_or("");
}

// Expected files are written compactly and laid out here with two-space indents and a final
// newline. `Json` keeps keys in the order they were read, so comparing the strings checks order as
// well as content. It isn't fit for numbers whose spelling matters: 1.50 would come out as 1.5.
std::string pretty(std::string_view compact) { return Json::parse(compact).dump(2) + "\n"; }

// Spelled out by hand, so that indentation, line breaks and the final newline are pinned without
// relying on the library's own output.
const std::string kFreshCursor =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"vorel\": {\n"
    "      \"command\": \"/opt/vorel/vorel\",\n"
    "      \"args\": [\n"
    "        \"mcp-stdio\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

TEST(JsonConfig, EmptyWhiteSpaceAndByteOrderMarkedFilesGetTheEntryInAFreshLayout) {
  // EF BB BF is the UTF-8 byte order mark. The result has to equal the fresh file exactly, so the
  // mark is dropped on writing, and a file with nothing after it counts as an empty one.
  for (std::string_view text : {"", " \n\t\r\n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF  \n"})
    EXPECT_EQ(added(ConfigStyle::JsonMcpServers, text), kFreshCursor);
}

// A Cursor file as its users keep it: other servers, their order, two-space layout.
TEST(JsonConfig, AddingKeepsOtherServersInOrderAndAppendsTheEntry) {
  // The input's spacing is deliberately unlike the output's: the data and its order survive, the
  // layout doesn't. The ë checks that text outside ASCII is written as itself, not as an escape.
  const std::string text = R"({
    "mcpServers": {
        "github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"],
                   "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "ghp_x"}},
        "filesystem": {"command": "npx", "args": ["-y", "server-filesystem", "/home/u/Dësktop"]}
    },
    "zeta": 1.5, "alpha": [true, null]
})";
  EXPECT_EQ(added(ConfigStyle::JsonMcpServers, text),
            pretty(R"({"mcpServers": {
              "github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"],
                         "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "ghp_x"}},
              "filesystem": {"command": "npx", "args": ["-y", "server-filesystem", "/home/u/Dësktop"]},
              "vorel": {"command": "/opt/vorel/vorel", "args": ["mcp-stdio"]}},
            "zeta": 1.5, "alpha": [true, null]})"));
  // Adding and then removing gives back the same data in the standard layout, not the original
  // spacing.
  EXPECT_EQ(removed(ConfigStyle::JsonMcpServers, added(ConfigStyle::JsonMcpServers, text)),
            pretty(text));
}

TEST(JsonConfig, ClaudeCodeFileKeepsItsOwnKeysAndGetsTheFullEntry) {
  const std::string text =
      R"({"numStartups": 14, "projects": {"/home/u/app": {"allowedTools": []}}, "userID": "ab12"})";
  // A missing `mcpServers` is appended after the user's own keys. In this style the entry also
  // carries a `type` and an empty `env`, which the JsonMcpServers style leaves out.
  EXPECT_EQ(added(ConfigStyle::JsonClaudeCode, text),
            pretty(R"({"numStartups": 14, "projects": {"/home/u/app": {"allowedTools": []}},
                       "userID": "ab12", "mcpServers": {"vorel": {"type": "stdio",
                       "command": "/opt/vorel/vorel", "args": ["mcp-stdio"], "env": {}}}})"));
}

// `vorel` sits between two other servers, so an edit that erased the entry and appended a new one
// would move it behind `b` and fail.
TEST(JsonConfig, AnEntryPointingElsewhereIsReplacedInItsPlace) {
  const std::string text =
      R"({"mcpServers": {"a": {}, "vorel": {"command": "/old/vorel", "args": ["mcp-stdio"]}, "b": {}}})";
  EXPECT_EQ(check_entry(ConfigStyle::JsonMcpServers, text, kExe), EntryState::OtherEntry);
  const std::string after = added(ConfigStyle::JsonMcpServers, text);
  EXPECT_EQ(after, pretty(R"({"mcpServers": {"a": {}, "vorel": {"command": "/opt/vorel/vorel",
                                "args": ["mcp-stdio"]}, "b": {}}})"));
  // The state is read again from the written text: what `add_entry` produces must count as ours,
  // or each later check would ask for another repair.
  EXPECT_EQ(check_entry(ConfigStyle::JsonMcpServers, after, kExe), EntryState::OurEntry);
}

// The text is compact, so any rewriting would change its layout and be noticed. The extra variable
// `X` doesn't make the entry a foreign one, and the second style accepts it although `type` is
// missing.
TEST(JsonConfig, AMatchingEntryLeavesTheTextAsItIs) {
  const std::string text =
      R"({"mcpServers":{"vorel":{"command":"/opt/vorel/vorel","args":["mcp-stdio"],"env":{"X":"1"}}}})";
  EXPECT_EQ(added(ConfigStyle::JsonMcpServers, text), text);
  EXPECT_EQ(added(ConfigStyle::JsonClaudeCode, text), text);
}

TEST(JsonConfig, EntryStates) {
  struct Case {
    ConfigStyle style;
    std::string text;
    EntryState expected;
  };
  const auto servers = ConfigStyle::JsonMcpServers;
  const auto opencode = ConfigStyle::JsonOpenCode;
  // Command and arguments must match exactly, down to letter case, while extra keys such as `type`
  // or `enabled: false` are ignored. A non-object `vorel` inside a servers object still counts as
  // an entry, but directly under `mcp` it counts as none, since that object also holds things that
  // aren't servers.
  const std::vector<Case> cases{
      {servers, "", EntryState::NoEntry},
      {servers, R"({"mcpServers": []})", EntryState::NoEntry},
      {servers, R"({"mcpServers": {"other": {}}})", EntryState::NoEntry},
      {servers, R"({"mcpServers": {"vorel": {"command": "/opt/vorel/vorel", "args": ["mcp-stdio"], "type": "x"}}})", EntryState::OurEntry},
      {servers, R"({"mcpServers": {"vorel": {"command": "/OPT/vorel/vorel", "args": ["mcp-stdio"]}}})", EntryState::OtherEntry},
      {servers, R"({"mcpServers": {"vorel": {"command": "/opt/vorel/vorel", "args": ["mcp-stdio", "-v"]}}})", EntryState::OtherEntry},
      {servers, R"({"mcpServers": {"vorel": {"command": ["/opt/vorel/vorel"], "args": ["mcp-stdio"]}}})", EntryState::OtherEntry},
      {servers, R"({"mcpServers": {"vorel": "/opt/vorel/vorel"}})", EntryState::OtherEntry},
      {opencode, R"({"mcp": {"servers": {"vorel": {"command": ["/opt/vorel/vorel", "mcp-stdio"]}}}})", EntryState::OurEntry},
      {opencode, R"({"mcp": {"vorel": {"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"], "enabled": false}}})", EntryState::OurEntry},
      {opencode, R"({"mcp": {"vorel": {"command": ["/opt/vorel/vorel"]}}})", EntryState::OtherEntry},
      {opencode, R"({"mcp": {"servers": {"vorel": 5}, "vorel": {"command": []}}})", EntryState::OtherEntry},
      {opencode, R"({"mcp": {"vorel": "/opt/vorel/vorel"}})", EntryState::NoEntry},
  };
  for (const auto& c : cases) EXPECT_EQ(check_entry(c.style, c.text, kExe), c.expected) << c.text;
}

TEST(JsonConfig, OpenCodeLayouts) {
  struct Case {
    std::string text;
    std::string expected;  // compact; compared pretty
  };
  // The two shapes of the entry: inside `mcp.servers` it has no `enabled` key, directly under
  // `mcp` it is written with `enabled` set to true.
  const std::string entry = R"({"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"]})";
  const std::string plain_entry =
      R"({"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"], "enabled": true})";
  // The layout follows what the file already has. A `servers` object is used if there is one;
  // otherwise objects directly under `mcp` make the entry join them; with neither, `servers` is
  // created. In the last case both hold an old entry, and the one outside `servers` is left as it
  // was.
  const std::vector<Case> cases{
      {"", R"({"mcp": {"servers": {"vorel": )" + entry + "}}}"},
      {R"({"$schema": "https://opencode.ai/config.json"})",
       R"({"$schema": "https://opencode.ai/config.json", "mcp": {"servers": {"vorel": )" + entry + "}}}"},
      // Servers kept directly under `mcp`: the entry joins them, enabled.
      {R"({"mcp": {"github": {"type": "remote", "url": "https://x"}}})",
       R"({"mcp": {"github": {"type": "remote", "url": "https://x"}, "vorel": )" + plain_entry + "}}"},
      // A `servers` object wins over other objects.
      {R"({"mcp": {"servers": {}, "github": {"type": "remote"}}})",
       R"({"mcp": {"servers": {"vorel": )" + entry + R"(}, "github": {"type": "remote"}}})"},
      // An existing plain entry is repaired where it is.
      {R"({"mcp": {"vorel": {"type": "local", "command": ["/old", "mcp-stdio"], "enabled": true}}})",
       R"({"mcp": {"vorel": )" + plain_entry + "}}"},
      // Both layouts present: the servers one is the one kept up to date.
      {R"({"mcp": {"servers": {"vorel": {"command": ["/old"]}}, "vorel": {"command": ["/old"]}}})",
       R"({"mcp": {"servers": {"vorel": )" + entry + R"(}, "vorel": {"command": ["/old"]}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(added(ConfigStyle::JsonOpenCode, c.text), pretty(c.expected)) << c.text;
}

// Removal looks at the entry's name, not at where its command leads, so an entry of any path goes.
// Parents that become empty stay as `{}`.
TEST(JsonConfig, RemovingTakesTheEntryAndKeepsItsParents) {
  struct Case {
    ConfigStyle style;
    std::string text;
    std::string expected;  // compact; compared pretty
  };
  // In the last case the entry is present in both OpenCode layouts and both copies go, unlike
  // adding, which updates one. Removing a single copy would leave the other in the file.
  const std::vector<Case> cases{
      {ConfigStyle::JsonMcpServers, R"({"mcpServers": {"a": {"command": "x"}, "vorel": {"command": "/x"}, "b": {}}})",
       R"({"mcpServers": {"a": {"command": "x"}, "b": {}}})"},
      {ConfigStyle::JsonMcpServers, R"({"mcpServers": {"vorel": {}}, "z": 0})", R"({"mcpServers": {}, "z": 0})"},
      // Status reports a non-object entry as another Vorel; removing it must not leave it.
      {ConfigStyle::JsonClaudeCode, R"({"mcpServers": {"vorel": "/x"}})", R"({"mcpServers": {}})"},
      {ConfigStyle::JsonOpenCode, R"({"mcp": {"servers": {"vorel": {}}, "vorel": {}, "gh": {}}})",
       R"({"mcp": {"servers": {}, "gh": {}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(removed(c.style, c.text), pretty(c.expected)) << c.text;

  // Without an entry nothing is rewritten, whatever the layout.
  for (std::string_view text : {"", "{\"mcpServers\":{\"a\":1}}", "\xEF\xBB\xBF{ }", "{\"mcp\":{\"vorel\":5}}"})
    EXPECT_EQ(removed(ConfigStyle::JsonOpenCode, text), text);
}

// Editing means parsing the file and writing it back, so whatever the parsed form can't hold would
// be lost. Such files are refused with a message, not rewritten.
TEST(JsonConfig, FilesThatCannotBeEditedSayWhy) {
  struct Case {
    std::string text;
    std::string shown;  // the text a user sees for ~/.cursor/mcp.json
  };
  const std::string comments = "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in.";
  // Comments would vanish on writing. A repeated key is an error at any depth, because an object
  // keeps one value per key and the other would silently disappear. The third text has a URL in
  // front of its real comment, so the scan must pass over the `//` inside the string and still
  // find the later one.
  const std::vector<Case> cases{
      {"{\n  // my servers\n  \"mcpServers\": {}\n}", comments},
      {"{\"mcpServers\": {} /* later */}", comments},
      {"{\"url\": \"http://x\", \"mcpServers\": {} // trailing\n}", comments},
      {"[1, 2]", "Can't read mcp.json: the top level is not an object"},
      {"\"text\"", "Can't read mcp.json: the top level is not an object"},
      {R"({"mcpServers": []})", "Can't read mcp.json: `mcpServers` is not an object"},
      {R"({"mcpServers": "none"})", "Can't read mcp.json: `mcpServers` is not an object"},
      {R"({"mcpServers": {}, "mcpServers": {"x": {}}})", "Can't read mcp.json: duplicate key \"mcpServers\""},
      {R"({"mcpServers": {"a": 1, "b": 2, "a": 3}})", "Can't read mcp.json: duplicate key \"a\""},
  };
  for (const auto& c : cases) {
    auto result = add_entry(ConfigStyle::JsonMcpServers, c.text, kExe);
    ASSERT_FALSE(result) << c.text;
    // The error itself doesn't know its file; `error_text` joins it with the path. It also picks
    // the wording: the advice to paste for files with comments, the reason for others.
    EXPECT_EQ(error_text(result.error(), kCursorFile), c.shown) << c.text;
  }
  // Same key in two different objects is fine.
  EXPECT_TRUE(add_entry(ConfigStyle::JsonMcpServers, R"({"a": {"x": 1}, "b": {"x": 2}})", kExe));
}

TEST(JsonConfig, SyntaxErrorsNameTheirPlaceAndOnlyThoseFilesAreScannedForComments) {
  // Broken, and the "//" sits inside a string after an escaped quote: not a comment.
  auto broken = check_entry(ConfigStyle::JsonMcpServers, "{\n  \"url\": \"a\\\"//b\",\n}", kExe);
  ASSERT_FALSE(broken);
  // A scan that took the escaped quote for the string's end would see `//b` as a comment and give
  // the user the wrong advice.
  EXPECT_FALSE(broken.error().has_comments);
  EXPECT_TRUE(broken.error().message.ends_with(" at line 3 column 1")) << broken.error().message;
  // The JSON library starts its messages with a tag containing `json.exception`; it must not reach
  // the user.
  EXPECT_EQ(broken.error().message.find("json.exception"), std::string::npos);

  // Valid JSON holding URLs is never taken for commented JSON.
  const std::string urls = R"({"mcpServers": {"web": {"url": "https://example.com//x/*y*/"}}})";
  EXPECT_EQ(check_entry(ConfigStyle::JsonMcpServers, urls, kExe), EntryState::NoEntry);
}

// For status rows: a file where adding would fail says so; our own entry is never an error.
TEST(JsonConfig, CheckingWithRoomGivesTheErrorThatAddingWouldMeet) {
  // A list where an object belongs holds no entry, so the plain check is content.
  // `check_entry_with_room` also asks whether an entry could be put there, and reports why not.
  EXPECT_EQ(check_entry(ConfigStyle::JsonMcpServers, R"({"mcpServers": [1]})", kExe), EntryState::NoEntry);
  auto no_room = check_entry_with_room(ConfigStyle::JsonMcpServers, R"({"mcpServers": [1]})", kExe);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().message, "`mcpServers` is not an object");
  // With nothing else under `mcp`, the entry would have to go into `servers`, which is a string
  // here. In the next check `gh` selects the plain layout, so the unusable `servers` is no
  // obstacle.
  auto opencode = check_entry_with_room(ConfigStyle::JsonOpenCode, R"({"mcp": {"servers": "x"}})", kExe);
  ASSERT_FALSE(opencode);
  EXPECT_EQ(opencode.error().message, "`servers` is not an object");
  EXPECT_EQ(check_entry_with_room(ConfigStyle::JsonOpenCode, R"({"mcp": {"gh": {}, "servers": 1}})", kExe),
            EntryState::NoEntry);  // the plain layout has room
  // A broken entry can be replaced where it is, so this is a state to repair and not a lack of
  // room.
  EXPECT_EQ(check_entry_with_room(ConfigStyle::JsonMcpServers, R"({"mcpServers": {"vorel": 1}})", kExe),
            EntryState::OtherEntry);
}

TEST(JsonConfig, ParentsThatAreNotObjects) {
  // Here `mcp` itself is the obstacle, and the message speaks of a parent without naming it;
  // below, the object meant to hold the entry is the obstacle and is named.
  auto parent = add_entry(ConfigStyle::JsonOpenCode, R"({"mcp": 5})", kExe);
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().message, "a parent of the entry is not an object");
  auto servers = add_entry(ConfigStyle::JsonOpenCode, R"({"mcp": {"servers": [1]}})", kExe);
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error().message, "`servers` is not an object");
}

TEST(JsonConfig, SnippetIsAFreshFileWithTheEntry) {
  // The snippet is for pasting by hand, often because the file couldn't be edited, so an
  // unreadable text must still give one. It then falls back to the layout of an empty file.
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonMcpServers, "{ // broken", kExe), kFreshCursor);
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonClaudeCode, "", kExe),
            pretty(R"({"mcpServers": {"vorel": {"type": "stdio", "command": "/opt/vorel/vorel",
                       "args": ["mcp-stdio"], "env": {}}}})"));
  const std::string servers_entry = R"({"mcp": {"servers": {"vorel": {"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"]}}}})";
  const std::string plain_entry = R"({"mcp": {"vorel": {"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"], "enabled": true}}})";
  // The whole text is a comment, so the `gh` server in it doesn't count and the default `servers`
  // layout is used.
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonOpenCode, "// unreadable {\"mcp\": {\"gh\": {}}}", kExe), pretty(servers_entry));
  // A readable file decides the layout, but none of its content, neither `gh` nor `x`, is copied
  // into the snippet.
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonOpenCode, R"({"mcp": {"gh": {}}, "x": 1})", kExe), pretty(plain_entry));
}

// Numbers outside the entry are written back as they were typed: wider than 64 bits, with
// trailing zeros, in exponent form, negative zero. Only the entry itself is new.
TEST(JsonConfig, NumbersKeepTheirTextWhenTheFileIsWrittenBack) {
  // The entry's lines as they stand in the finished file, already indented. This test compares
  // literal text throughout, because going through `pretty` would respell the very numbers it
  // checks.
  const std::string entry =
      "    \"vorel\": {\n"
      "      \"command\": \"/opt/vorel/vorel\",\n"
      "      \"args\": [\n"
      "        \"mcp-stdio\"\n"
      "      ]\n"
      "    }\n";
  // 18446744073709551616 is one more than the largest unsigned 64-bit value and
  // -9223372036854775809 one less than the smallest signed one, so as a double either would lose
  // digits. 1.50, 1E+2 and -0.0 have a value that fits but a spelling that a parse and dump may
  // change.
  for (std::string number : {"123456789012345678901234567890", "-98765432109876543210987654321",
                             "18446744073709551616", "-9223372036854775809", "1.50", "1E+2", "2e-7",
                             "-0", "-0.0", "3.14159265358979323846264338327950288", "0.1", "7"}) {
    // The old entry held numbers too: they go with it, and the others keep their places.
    const std::string text = R"({"n": [)" + number + R"(, {"x": )" + number + R"(}], "mcpServers": {"gh": {"timeout": )" +
                             number + R"(}, "vorel": {"command": "/old", "retries": 3.0}}})";
    // The part that adding and removing have in common, up to the end of `gh`. The number stands
    // in a list, in an object inside that list and in a neighbouring server, so its text must
    // survive at each depth.
    const std::string kept =
        "{\n"
        "  \"n\": [\n"
        "    " + number + ",\n"
        "    {\n"
        "      \"x\": " + number + "\n"
        "    }\n"
        "  ],\n"
        "  \"mcpServers\": {\n"
        "    \"gh\": {\n"
        "      \"timeout\": " + number + "\n"
        "    }";
    // After adding, a comma and the new entry follow `gh`, and the old entry's `retries` is gone.
    // After removing, `gh` is the last server and must have no comma behind it.
    EXPECT_EQ(added(ConfigStyle::JsonMcpServers, text), kept + ",\n" + entry + "  }\n}\n") << number;
    EXPECT_EQ(removed(ConfigStyle::JsonMcpServers, text), kept + "\n  }\n}\n") << number;
  }
}

// OpenCode reads its files as JSON with comments and trailing commas. Such a file is read for
// the entry's state, and written only when nothing needs to change.
TEST(JsonConfig, OpenCodeFilesWithCommentsAreReadButNeverRewritten) {
  const std::string ours = R"({"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"], "enabled": true})";
  struct Case {
    std::string text;
    EntryState state;
  };
  // The cases mix line and block comments, trailing commas, CRLF line ends and comment marks
  // inside strings, in both layouts. A file with nothing but a comment counts as empty and so has
  // no entry.
  const std::vector<Case> cases{
      {"{\n  // mine\n  \"mcp\": {\n    \"vorel\": " + ours + ",\n  },\n}\n", EntryState::OurEntry},
      {"/* a */ {\"mcp\": {\"servers\": {\"vorel\": {\"command\": [\"/opt/vorel/vorel\", \"mcp-stdio\",],},},},}",
       EntryState::OurEntry},
      {"{\"url\": \"http://x//y\", // c\n \"mcp\": {\"vorel\": " + ours + "}}", EntryState::OurEntry},
      {"{\"a\": \"x /* not */\", \"mcp\": {\"vorel\": {\"command\": [\"/old\", \"mcp-stdio\"]}} // c\n}",
       EntryState::OtherEntry},
      {"{\r\n// c\r\n\"mcp\": {\"gh\": {\"type\": \"remote\"},}}", EntryState::NoEntry},
      {"// only a comment\n", EntryState::NoEntry},
  };
  const std::string refusal =
      "Can't edit opencode.jsonc safely (it has comments). Copy the entry and paste it in.";
  const std::filesystem::path file = "/home/u/.config/opencode/opencode.jsonc";
  // Refused means an error whose full text is the advice to paste; any other failure doesn't pass.
  auto refused = [&](const auto& result) { return !result && error_text(result.error(), file) == refusal; };
  for (const auto& c : cases) {
    EXPECT_EQ(check_entry(ConfigStyle::JsonOpenCode, c.text, kExe), c.state) << c.text;
    const auto with_room = check_entry_with_room(ConfigStyle::JsonOpenCode, c.text, kExe);
    const auto add = add_entry(ConfigStyle::JsonOpenCode, c.text, kExe);
    const auto remove = remove_entry(ConfigStyle::JsonOpenCode, c.text);
    // Our entry is in place, so adding has nothing to change and returns the text with its
    // comments intact. Removing would have to rewrite the file and is refused.
    if (c.state == EntryState::OurEntry) {
      EXPECT_EQ(with_room, EntryState::OurEntry) << c.text;
      EXPECT_EQ(add, c.text);
      EXPECT_TRUE(refused(remove)) << c.text;
    } else {
      EXPECT_TRUE(refused(with_room)) << c.text;
      EXPECT_TRUE(refused(add)) << c.text;
      // With no entry there is nothing to take out, so removal returns the text untouched, while
      // adding is refused. With another entry, both would change the file and both are refused.
      if (c.state == EntryState::NoEntry) {
        EXPECT_EQ(remove, c.text);
      } else {
        EXPECT_TRUE(refused(remove)) << c.text;
      }
    }
  }

  // Still refused as before: a comment that never ends, a comma where no value was, and the
  // other apps' files, which are read as plain JSON.
  for (const std::string& text :
       std::vector<std::string>{"{\"mcp\": {\"vorel\": " + ours + "}} /* open", "// c\n{\"mcp\": {,}}"}) {
    auto result = check_entry(ConfigStyle::JsonOpenCode, text, kExe);
    ASSERT_FALSE(result) << text;
    // These texts stay broken even when comments and trailing commas are allowed. The error still
    // carries `has_comments`, so the user gets the advice to paste.
    EXPECT_TRUE(result.error().has_comments) << text;
  }
  // The entry itself would match, so it is the comment alone that makes the check fail in this
  // style.
  const std::string cursor = "{\n  // mine\n  \"mcpServers\": {\"vorel\": {\"command\": \"/opt/vorel/vorel\", \"args\": [\"mcp-stdio\"]}}\n}";
  EXPECT_FALSE(check_entry(ConfigStyle::JsonMcpServers, cursor, kExe));

  // The entry to paste follows the layout the file keeps its servers in.
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonOpenCode, "{\n  // mine\n  \"mcp\": {\"gh\": {\"type\": \"remote\"}},\n}", kExe),
            pretty(R"({"mcp": {"vorel": )" + ours + "}}"));
}

// The executable's path is data: whatever it holds, the file reads back to exactly it.
TEST(JsonConfig, ExecutablePathIsEscapedAsData) {
  // Quotes, backslashes, a line break and control characters need escaping. The backslash followed
  // by u0041 is plain text and must not come back as the letter A, and the comment marks at the
  // end must not make the file look commented.
  const std::string exe = "C:\\Program Files\\Vo\"rel\"\\v\n\t\x01\x7f é 日本 🙂 \\u0041 //*/";
  for (auto style : {ConfigStyle::JsonMcpServers, ConfigStyle::JsonClaudeCode, ConfigStyle::JsonOpenCode}) {
    const std::string text = added(style, "", exe);
    // Read back with the JSON library directly, so that a mistake shared by `add_entry` and
    // `check_entry` can't hide.
    const Json parsed = Json::parse(text);
    const Json& entry = style == ConfigStyle::JsonOpenCode ? parsed["mcp"]["servers"]["vorel"]
                                                           : parsed["mcpServers"]["vorel"];
    // In the OpenCode style the command is a list with the executable first; in the others it is a
    // string with the arguments kept apart.
    const Json& command = style == ConfigStyle::JsonOpenCode ? entry["command"][0] : entry["command"];
    EXPECT_EQ(command.get<std::string>(), exe);
    EXPECT_EQ(check_entry(style, text, exe), EntryState::OurEntry);
    EXPECT_EQ(added(style, text, exe), text);
  }
}

// A data folder other than the default one goes into the variables that each app gives the
// servers it starts, so that the bridge finds it however little of its own environment the
// app passes on.
const EntryTarget kCustom{kExe, "/data/vorel", false};

// Finds the entry in the `servers` layout for OpenCode, not in the plain one. The keys must exist:
// `root` is const, and looking up a missing key in a const object is undefined in this library.
// The entry is returned as a copy because `root` ends with the function.
Json entry_of(ConfigStyle style, std::string_view text) {
  const Json root = Json::parse(text);
  return style == ConfigStyle::JsonOpenCode ? root["mcp"]["servers"]["vorel"] : root["mcpServers"]["vorel"];
}

TEST(JsonConfig, ACustomDataFolderIsWrittenIntoTheEntrysEnvironment) {
  const auto fresh = add_entry(ConfigStyle::JsonMcpServers, "", kCustom);
  EXPECT_EQ(fresh, pretty(R"({"mcpServers": {"vorel": {"command": "/opt/vorel/vorel", "args": ["mcp-stdio"],
                                                        "env": {"VOREL_HOME": "/data/vorel"}}}})"));
  // The snippet carries the folder as well, even when the file's own text can't be read; otherwise
  // a pasted entry would lead to the default folder.
  EXPECT_EQ(entry_snippet(ConfigStyle::JsonMcpServers, "{ // broken", kCustom), fresh);
  // The variables go under `env` in two styles and under `environment` in the OpenCode style. They
  // come last, and since the dumps are compared as text, the order of keys counts.
  const std::vector<std::pair<ConfigStyle, std::string>> shapes{
      {ConfigStyle::JsonMcpServers, R"({"command": "/opt/vorel/vorel", "args": ["mcp-stdio"], "env": {"VOREL_HOME": "/data/vorel"}})"},
      {ConfigStyle::JsonClaudeCode,
       R"({"type": "stdio", "command": "/opt/vorel/vorel", "args": ["mcp-stdio"], "env": {"VOREL_HOME": "/data/vorel"}})"},
      {ConfigStyle::JsonOpenCode,
       R"({"type": "local", "command": ["/opt/vorel/vorel", "mcp-stdio"], "environment": {"VOREL_HOME": "/data/vorel"}})"},
  };
  for (const auto& [style, shape] : shapes) {
    const auto with_folder = add_entry(style, "", kCustom);
    ASSERT_TRUE(with_folder);
    EXPECT_EQ(entry_of(style, *with_folder).dump(), Json::parse(shape).dump());
    EXPECT_EQ(check_entry(style, *with_folder, kCustom), EntryState::OurEntry);
    // Folders are compared as paths, not as text: a trailing slash or a `/./` still means the same
    // folder, `/data/other` doesn't.
    EXPECT_EQ(check_entry(style, *with_folder, EntryTarget(kExe, "/data/vorel/", false)), EntryState::OurEntry);
    EXPECT_EQ(check_entry(style, *with_folder, EntryTarget(kExe, "/data/./vorel", false)), EntryState::OurEntry);
    EXPECT_EQ(check_entry(style, *with_folder, EntryTarget(kExe, "/data/other", false)), EntryState::OtherEntry);
    // The reverse also counts as a mismatch: an entry naming a folder isn't ours when the target
    // has the default one.
    EXPECT_EQ(check_entry(style, *with_folder, kExe), EntryState::OtherEntry);
    EXPECT_EQ(add_entry(style, *with_folder, kCustom), *with_folder);
    // Without a custom folder the entry has no variables, as before.
    EXPECT_EQ(check_entry(style, added(style, ""), kCustom), EntryState::OtherEntry);
  }
}

// Repairing an entry that leads to another folder changes VOREL_HOME and keeps whatever else
// the user put into the entry's variables.
TEST(JsonConfig, RepairSetsOrTakesOutVorelHomeAndKeepsOtherVariables) {
  // Each case is an existing entry with the right command, so its variables alone decide the state
  // and what the repair changes.
  struct Case {
    std::string name;
    ConfigStyle style;
    std::string env;  // the existing entry's variables (JSON), or "" for none
    EntryTarget target;
    EntryState before;
    std::string after;  // the entry's variables afterwards, or "" for no key at all
  };
  // An existing `VOREL_HOME` gets its new value in its place, between `A` and `Z`; a missing one
  // is appended. Going back to the default takes it out, and an `env` left empty goes too, except
  // in the JsonClaudeCode style, which keeps `{}`. Where the state is already ours, as with an
  // empty value or a trailing slash, the text isn't normalised.
  const std::vector<Case> cases{
      {"other folder", ConfigStyle::JsonMcpServers, R"({"A": "1", "VOREL_HOME": "/elsewhere", "Z": "2"})", kCustom,
       EntryState::OtherEntry, R"({"A": "1", "VOREL_HOME": "/data/vorel", "Z": "2"})"},
      {"no folder yet", ConfigStyle::JsonMcpServers, R"({"A": "1"})", kCustom, EntryState::OtherEntry,
       R"({"A": "1", "VOREL_HOME": "/data/vorel"})"},
      {"back to the default", ConfigStyle::JsonMcpServers, R"({"A": "1", "VOREL_HOME": "/elsewhere"})", kExe,
       EntryState::OtherEntry, R"({"A": "1"})"},
      {"back to the default, nothing left", ConfigStyle::JsonMcpServers, R"({"VOREL_HOME": "/elsewhere"})", kExe,
       EntryState::OtherEntry, ""},
      {"not a string", ConfigStyle::JsonMcpServers, R"({"VOREL_HOME": 5})", kCustom, EntryState::OtherEntry,
       R"({"VOREL_HOME": "/data/vorel"})"},
      {"variables not an object", ConfigStyle::JsonMcpServers, R"("x")", kCustom, EntryState::OtherEntry,
       R"({"VOREL_HOME": "/data/vorel"})"},
      {"empty means unset", ConfigStyle::JsonMcpServers, R"({"VOREL_HOME": ""})", kExe, EntryState::OurEntry,
       R"({"VOREL_HOME": ""})"},
      {"claude code keeps an empty env", ConfigStyle::JsonClaudeCode, R"({"VOREL_HOME": "/elsewhere"})", kExe,
       EntryState::OtherEntry, "{}"},
      {"claude code", ConfigStyle::JsonClaudeCode, R"({"B": "2"})", kCustom, EntryState::OtherEntry,
       R"({"B": "2", "VOREL_HOME": "/data/vorel"})"},
      {"opencode", ConfigStyle::JsonOpenCode, R"({"X": "y", "VOREL_HOME": "/data/vorel/"})", kCustom,
       EntryState::OurEntry, R"({"X": "y", "VOREL_HOME": "/data/vorel/"})"},
      {"opencode elsewhere", ConfigStyle::JsonOpenCode, R"({"X": "y", "VOREL_HOME": "/e"})", kCustom,
       EntryState::OtherEntry, R"({"X": "y", "VOREL_HOME": "/data/vorel"})"},
  };
  for (const auto& c : cases) {
    const bool opencode = c.style == ConfigStyle::JsonOpenCode;
    Json entry = opencode ? Json{{"type", "local"}, {"command", {"/opt/vorel/vorel", "mcp-stdio"}}}
                          : Json{{"command", "/opt/vorel/vorel"}, {"args", {"mcp-stdio"}}};
    const std::string key = opencode ? "environment" : "env";
    if (!c.env.empty()) entry[key] = Json::parse(c.env);
    // The other server stands before `vorel` in the OpenCode file and after it in the rest, so the
    // order check at the end covers an entry in last and in first place.
    Json root = opencode ? Json{{"mcp", {{"servers", {{"other", {{"type", "remote"}}}, {"vorel", entry}}}}}}
                         : Json{{"mcpServers", {{"vorel", entry}, {"other", {{"command", "x"}}}}}};
    const std::string text = root.dump(2) + "\n";
    EXPECT_EQ(check_entry(c.style, text, c.target), c.before) << c.name;
    auto result = add_entry(c.style, text, c.target);
    ASSERT_TRUE(result) << c.name;
    const Json repaired = entry_of(c.style, *result);
    // Absence is tested with `contains`, since indexing the const `repaired` with a missing key
    // isn't allowed. It also tells a dropped key from an empty object, which two of the cases
    // differ in.
    if (c.after.empty()) EXPECT_FALSE(repaired.contains(key)) << c.name;
    else EXPECT_EQ(repaired[key].dump(), Json::parse(c.after).dump()) << c.name;
    // A repaired entry must satisfy the check it failed before, for the same target; otherwise the
    // repair would be offered again and again.
    EXPECT_EQ(check_entry(c.style, *result, c.target), EntryState::OurEntry) << c.name;
    // The other server stays where it was.
    const Json parsed = Json::parse(*result);
    const Json& servers = opencode ? parsed["mcp"]["servers"] : parsed["mcpServers"];
    // There are two servers, so the first key settles the order of both.
    EXPECT_EQ(servers.begin().key(), opencode ? "other" : "vorel") << c.name;
  }
}

}  // namespace
}  // namespace vorel::mcp_install
