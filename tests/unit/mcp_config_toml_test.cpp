// The bridge entry in TOML configuration files: edits keep every other byte in place.
#include <gtest/gtest.h>

#include "mcp_install/toml_reader.h"

#include "mcp_install/config_edit.h"

namespace vorel::mcp_install {
namespace {

// Handed as the first argument to every config_edit call that takes a style, so these tests reach
// the TOML branch of functions that are chosen by style at run time.
constexpr auto kToml = ConfigStyle::TomlMcpServers;
// The same path is spelled out by hand inside `kEntry` and in the expected texts of the case
// tables. Change it here and those literals have to change with it.
constexpr std::string_view kExe = "/opt/vorel/vorel";
// Needed only by `error_text`. The expected messages name `config.toml` without its folders, so
// the rest of this path must not show up in them.
const std::filesystem::path kCodexFile = "/home/u/.codex/config.toml";

// A failed edit is recorded without ending the test, and the empty string then stands in for the
// result, so the caller's comparison still runs. `result.error()` is read only when the
// expectation fails, because gtest evaluates the streamed part on failure alone. On a successful
// result there would be no error to read.
std::string added(std::string_view text, std::string_view exe = kExe) {
  auto result = add_entry(kToml, text, exe);
  EXPECT_TRUE(result) << text << " -> " << result.error().message;
  return result.value_or("");
}

// Having nothing to remove counts as success too: the text has to come back as it was, so callers
// can compare it directly. As in `added`, a failure is recorded and an empty string is returned.
std::string removed(std::string_view text) {
  auto result = remove_entry(kToml, text);
  EXPECT_TRUE(result) << text << " -> " << result.error().message;
  return result.value_or("");
}

// The exact bytes of a fresh entry, ending in one line break and starting with no blank line. The
// blank line that sets the entry apart from earlier text is therefore written out in each
// expectation, as "\n" before `kEntry`.
const std::string kEntry =
    "[mcp_servers.vorel]\n"
    "command = \"/opt/vorel/vorel\"\n"
    "args = [\"mcp-stdio\"]\n";

// A Codex config.toml as its users write it.
const std::string kCodexConfig = R"(# Codex settings, see the docs
model = "o3"   # the default model
approval_policy = "on-request"

[mcp_servers.github]
command = "npx"
args = [
  "-y",   # always the latest
  "@modelcontextprotocol/server-github",
]

[mcp_servers.github.env]
GITHUB_TOKEN = "ghp_x"

# Profiles below
[profiles.fast]
model = "o4-mini"
)";

// Takes one entry through its whole life: add, recognise, add again, remove. Adding twice must
// change nothing, and removing must give back the starting file byte for byte, which includes
// taking out the blank line that adding put in front of the table.
TEST(TomlConfig, AddingPutsTheTableAfterTheOtherServersAndKeepsEveryByte) {
  const std::string after = added(kCodexConfig);
  const std::string last_server_line = "GITHUB_TOKEN = \"ghp_x\"\n";
  // `find` gives the start of the last server's last line; adding its length moves to the first
  // byte after its line break. What follows there is the blank line before "# Profiles below", so
  // that old blank line ends up behind the new entry and only one new one is needed in front.
  const auto split = kCodexConfig.find(last_server_line) + last_server_line.size();
  EXPECT_EQ(after, kCodexConfig.substr(0, split) + "\n" + kEntry + kCodexConfig.substr(split));
  EXPECT_EQ(check_entry(kToml, after, kExe), EntryState::OurEntry);
  EXPECT_EQ(added(after), after);
  EXPECT_EQ(removed(after), kCodexConfig);
  EXPECT_EQ(removed(kCodexConfig), kCodexConfig);
}

// Each row is a whole file before and after the edit, compared byte for byte, so a change in
// spacing, comments or line ends outside the entry fails the row.
TEST(TomlConfig, AddingCases) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The separator depends on how the text ends. An empty file gets none, "\n\n" already ends in a
  // blank line and gets no more, and `model = "o3"` without a line break gets two: one to end its
  // line, one for the blank line. An existing `args` array is replaced as a whole, over all its
  // lines, so "--verbose" goes, while the comment after `command` stays. A file with CR LF gets CR
  // LF in the new lines too.
  const std::vector<Case> cases{
      {"empty", "", kEntry},
      {"blank", "\n\n", "\n\n" + kEntry},
      {"no final line break", "model = \"o3\"", "model = \"o3\"\n\n" + kEntry},
      {"comments only", "# nothing yet\n", "# nothing yet\n\n" + kEntry},
      {"servers only through dotted keys",
       "mcp_servers.x.command = \"y\"\n[tui]\nnotifications = true\n",
       "mcp_servers.x.command = \"y\"\n[tui]\nnotifications = true\n\n" + kEntry},
      {"replaced in place, comments and extra keys kept",
       "[mcp_servers.vorel]  # ours\ncommand = 'C:\\old\\vorel.exe'  # old path\nenv = { A = \"1\" }\n"
       "args = [\n  \"mcp-stdio\",\n  \"--verbose\",\n]\nstartup_timeout_sec = 20\n\n[profiles.x]\nmodel = \"m\"\n",
       "[mcp_servers.vorel]  # ours\ncommand = \"/opt/vorel/vorel\"  # old path\nenv = { A = \"1\" }\n"
       "args = [\"mcp-stdio\"]\nstartup_timeout_sec = 20\n\n[profiles.x]\nmodel = \"m\"\n"},
      {"missing keys go under the table with its indentation",
       "[mcp_servers.vorel]\n  startup_timeout_sec = 20\n# about the next table\n[other]\n",
       "[mcp_servers.vorel]\n  startup_timeout_sec = 20\n  command = \"/opt/vorel/vorel\"\n"
       "  args = [\"mcp-stdio\"]\n# about the next table\n[other]\n"},
      {"table made by dotted keys",
       "[mcp_servers]\nvorel.command = \"/old\"\nother.command = \"x\"\n",
       "[mcp_servers]\nvorel.command = \"/opt/vorel/vorel\"\nvorel.args = [\"mcp-stdio\"]\nother.command = \"x\"\n"},
      {"table that only has a sub-table so far",
       "[mcp_servers.vorel.env]\nA = \"1\"\n",
       "[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"\nargs = [\"mcp-stdio\"]\n\n[mcp_servers.vorel.env]\nA = \"1\"\n"},
      {"quoted keys", "[\"mcp_servers\" . 'vorel']\ncommand = \"/old\"\n",
       "[\"mcp_servers\" . 'vorel']\ncommand = \"/opt/vorel/vorel\"\nargs = [\"mcp-stdio\"]\n"},
      {"windows line ends", "model = \"o3\"\r\n[mcp_servers.a]\r\ncommand = \"x\"\r\n",
       "model = \"o3\"\r\n[mcp_servers.a]\r\ncommand = \"x\"\r\n\r\n[mcp_servers.vorel]\r\n"
       "command = \"/opt/vorel/vorel\"\r\nargs = [\"mcp-stdio\"]\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFmodel = \"o3\"\n", "\xEF\xBB\xBFmodel = \"o3\"\n\n" + kEntry},
      {"multi-line strings that look like headers",
       "[mcp_servers.a]\nnote = \"\"\"\n[mcp_servers.vorel]\ncommand = \"no\"\n\"\"\"\n",
       "[mcp_servers.a]\nnote = \"\"\"\n[mcp_servers.vorel]\ncommand = \"no\"\n\"\"\"\n\n" + kEntry},
  };
  // The expected text is also checked by itself. A row whose hand-written result were not a valid
  // entry for `kExe` would fail here, even if `add_entry` produced exactly that text.
  for (const auto& c : cases) {
    EXPECT_EQ(added(c.text), c.expected) << c.name;
    EXPECT_EQ(check_entry(kToml, c.expected, kExe), EntryState::OurEntry) << c.name;
  }
}

// Refusals of files that are valid TOML but have no place for the entry. The edit gives an error
// instead of rewriting the user's value into another form.
TEST(TomlConfig, FilesThatCannotBeEditedSayWhy) {
  struct Case {
    std::string text;
    // The complete message as `error_text` builds it, compared for equality and not as a part of a
    // longer text.
    std::string shown;
  };
  // In the first five rows `mcp_servers` or `vorel` is an inline table, a number, an array of
  // tables or a string, none of which can be extended by a `[mcp_servers.vorel]` header or by
  // lines below one. The message names the key that is in the way, so a bad `vorel` is told apart
  // from a bad `mcp_servers`.
  const std::vector<Case> cases{
      {"mcp_servers = { other = { command = \"x\" } }\n", "Can't read config.toml: `mcp_servers` is not a table"},
      {"mcp_servers = 5\n", "Can't read config.toml: `mcp_servers` is not a table"},
      {"[[mcp_servers]]\nname = \"x\"\n", "Can't read config.toml: `mcp_servers` is not a table"},
      {"[mcp_servers]\nvorel = { command = \"/x\" }\n", "Can't read config.toml: `mcp_servers.vorel` is not a table"},
      {"[mcp_servers]\nvorel = \"/x\"\n", "Can't read config.toml: `mcp_servers.vorel` is not a table"},
      // `command` already a table: writing the entry would change what the file means.
      {"[mcp_servers.vorel]\ncommand.path = \"/x\"\n",
       "Can't read config.toml: the entry could not be written without changing other settings"},
  };
  for (const auto& c : cases) {
    auto result = add_entry(kToml, c.text, kExe);
    // Has to be an ASSERT: the next line reads `result.error()`, which exists only if the edit
    // failed. The price is that the first row to be accepted by mistake ends the test before the
    // later rows.
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(error_text(result.error(), kCodexFile), c.shown);
  }

  // A status check meets the same refusal; our own entry, even inline, is not refused.
  auto inline_servers = check_entry_with_room(kToml, cases[0].text, kExe);
  ASSERT_FALSE(inline_servers);
  // The bare message has no "Can't read config.toml: " in front. That part comes from
  // `error_text`, which is given the file's path.
  EXPECT_EQ(inline_servers.error().message, "`mcp_servers` is not a table");
  // The same text gives two answers on purpose. `check_entry` only asks whether an entry is there,
  // and `check_entry_with_room` also asks whether one could be added.
  EXPECT_EQ(check_entry(kToml, cases[0].text, kExe), EntryState::NoEntry);
  EXPECT_EQ(check_entry_with_room(
                kToml, "mcp_servers = { vorel = { command = \"/opt/vorel/vorel\", args = [\"mcp-stdio\"] } }\n", kExe),
            EntryState::OurEntry);

  auto broken = check_entry(kToml, "model = \"o3\"\n[mcp_servers.vorel\ncommand = 1\n", kExe);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().has_comments);
  EXPECT_TRUE(broken.error().message.ends_with(" at line 2 column 19")) << broken.error().message;
  // The message has to stay on one line, although the text it complains about spans several.
  EXPECT_EQ(broken.error().message.find('\n'), std::string::npos);
  // TOML forbids defining the table `[a]` twice, and `x = ` has no value. Neither has anything to
  // do with the entry, yet adding and removing both refuse, because the whole file has to parse
  // before anything in it is edited.
  EXPECT_FALSE(add_entry(kToml, "[a]\n[a]\n", kExe));
  EXPECT_FALSE(remove_entry(kToml, "x = \n"));
}

// Characters other than ASCII where a key or value may start, and broken headers, are
// plain errors with their place in every build (the reader's own checks of them are made
// safe by toml_reader.h).
TEST(TomlConfig, BrokenFilesAreErrorsWhateverCharactersTheyHold) {
  struct Case {
    std::string text;
    std::string error;  // empty: readable
  };
  // The first rows put a character where the grammar allows none: at the start of a key, after a
  // value, inside a bare key, and after a plus sign. Columns count from 1, so in `a = 1 ` followed
  // by the bad character the place is column 7. The last row holds such characters in strings,
  // comments and quoted keys, where TOML permits them, and must be readable.
  const Case cases[] = {
      {"\u00e9 = 1\n", "Error while parsing root table: expected keys, tables, whitespace or comments, saw '\u00e9' at line 1 column 1"},
      {"a = 1 \u00a1\n", "Error while parsing key-value pair: expected a comment or whitespace, saw '\u00a1' at line 1 column 7"},
      {"[mcp_servers]\nx\u035cy = 1\n", "Error while parsing key-value pair: expected '=', saw '\u035c' at line 2 column 2"},
      {"command = +\"/opt/vorel\u0448orel\"\n", "Error while parsing value: could not determine value type at line 1 column 11"},
      {"[[[ not toml\n", "Error while parsing key"},
      {"k = \"\u00e9 \\\" # \u00e9\"\n# \u00e9 caf\u00e9\n\"\u00e9\" = 'x\u2e80'\n[a.\"\ufc10\"]\nm = \"\"\"\u0448\"\"\"\n", ""},
  };
  for (const auto& c : cases) {
    auto state = check_entry(kToml, c.text, kExe);
    // Readable rows stop here, since the checks below read an error that such a row does not have.
    if (c.error.empty()) {
      EXPECT_TRUE(state) << c.text << " -> " << state.error().message;
      continue;
    }
    ASSERT_FALSE(state) << c.text;
    // Only the start is compared, so a row may leave out the end of the message, as the `[[[ not
    // toml` row does with its position.
    EXPECT_TRUE(state.error().message.starts_with(c.error)) << c.text << " -> " << state.error().message;
    // Editing has to refuse whatever checking refuses, so a broken file is not written to.
    EXPECT_FALSE(add_entry(kToml, c.text, kExe));
  }
}

// Shows where the line runs between no entry, our entry and somebody else's entry under our name.
// `NoEntry` depends on the key `vorel` being absent, not on the command: another server that runs
// the same program does not count.
TEST(TomlConfig, EntryStates) {
  struct Case {
    std::string text;
    EntryState expected;
  };
  // Array items that are not strings are passed over, so `[1, "mcp-stdio", true]` still matches,
  // while the extra string "-v" makes it another entry. A missing `args`, or a path that differs
  // only in the case of one letter, is another entry as well. `mcp_servers = 5` is no error here,
  // and `vorel` as a plain string counts as present but not ours.
  const std::vector<Case> cases{
      {"", EntryState::NoEntry},
      {"mcp_servers = 5\n", EntryState::NoEntry},
      {"[mcp_servers.other]\ncommand = \"/opt/vorel/vorel\"\n", EntryState::NoEntry},
      {kEntry, EntryState::OurEntry},
      {"mcp_servers = { vorel = { command = \"/opt/vorel/vorel\", args = [\"mcp-stdio\"] } }\n", EntryState::OurEntry},
      {"[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"\nargs = [1, \"mcp-stdio\", true]\n", EntryState::OurEntry},
      {"[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"\nargs = [\"mcp-stdio\", \"-v\"]\n", EntryState::OtherEntry},
      {"[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"\n", EntryState::OtherEntry},
      {"[mcp_servers.vorel]\ncommand = \"/opt/vorel/Vorel\"\nargs = [\"mcp-stdio\"]\n", EntryState::OtherEntry},
      {"[mcp_servers]\nvorel = \"/opt/vorel/vorel\"\n", EntryState::OtherEntry},
  };
  for (const auto& c : cases) EXPECT_EQ(check_entry(kToml, c.text, kExe), c.expected) << c.text;
}

// Removal goes by the key and not by the content: the entries here run "x" or have empty `args`,
// and they are still taken out.
TEST(TomlConfig, RemovingCases) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Comments inside the entry and at the end of its lines go with it; a comment directly above the
  // next header stays, as it belongs to that table. In an inline table one comma goes too,
  // whichever end the entry stands at, so the rest stays valid TOML. When the entry was alone,
  // `{}` is left. A `mcp_servers` that is no table comes back unchanged, where adding would refuse
  // it.
  const std::vector<Case> cases{
      {"only the entry", kEntry, ""},
      {"entry with a sub-table, comments outside kept",
       "# top\n[mcp_servers.vorel]\ncommand = \"x\"\n# inside\nargs = []\n\n[mcp_servers.vorel.env]\nA = \"1\"\n"
       "# for the next\n[mcp_servers.b]\ncommand = \"y\"\n",
       "# top\n# for the next\n[mcp_servers.b]\ncommand = \"y\"\n"},
      {"dotted pairs",
       "[mcp_servers]\nvorel.command = \"x\"\nother.command = \"y\"\nvorel.args = []\n",
       "[mcp_servers]\nother.command = \"y\"\n"},
      {"a plain value", "[mcp_servers]\nvorel = \"x\"  # stale\nz = 1\n", "[mcp_servers]\nz = 1\n"},
      {"inline, first of two", "mcp_servers = { vorel = { command = \"x\" }, b = { command = \"y\" } }\n",
       "mcp_servers = { b = { command = \"y\" } }\n"},
      {"inline, last of two", "mcp_servers = {b = {command = \"y\"},vorel.command = \"x\"} # c\n",
       "mcp_servers = {b = {command = \"y\"}} # c\n"},
      {"inline, alone", "mcp_servers = { vorel = {} }\nz = 1\n", "mcp_servers = {}\nz = 1\n"},
      {"no entry", "[mcp_servers.a]\ncommand = \"x\"\n", "[mcp_servers.a]\ncommand = \"x\"\n"},
      {"not a table", "mcp_servers = [1]\n", "mcp_servers = [1]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(removed(c.text), c.expected) << c.name;
    // Guards the expected text itself: a row that left part of the entry behind would be found
    // here.
    EXPECT_EQ(check_entry(kToml, c.expected, kExe), EntryState::NoEntry) << c.name;
  }
}

TEST(TomlConfig, SnippetIsTheTableAlone) {
  // The text passed in is one that `check_entry` rejects as broken. The snippet must come out all
  // the same and without a blank line in front, so it can be offered when the file itself cannot
  // be edited.
  EXPECT_EQ(entry_snippet(kToml, "[[[ not toml", kExe), kEntry);
}

// The path must survive being written as a TOML string and read back, and whatever it holds must
// not mislead the later search for the entry in the text.
TEST(TomlConfig, ExecutablePathIsEscapedAsData) {
  // Holds quotes, backslashes, control characters, text beyond ASCII, both kinds of triple quotes,
  // a `#` and a bracketed word. Left unescaped, these could end the string early or look like a
  // comment or a header. The space after `\x7f` matters: a hex escape in C++ runs on over any hex
  // digits that follow it.
  const std::string exe = "C:\\Program Files\\Vo\"rel\"\\v\n\r\t\b\f\x01\x1f\x7f é 日本 🙂 ''' \"\"\" # [x]";
  const std::string text = added(kCodexConfig, exe);
  // Read back with the TOML library directly, so the test compares the value and does not depend
  // on which escapes the writer picked.
  auto parsed = toml::parse(text);
  EXPECT_EQ(parsed["mcp_servers"]["vorel"]["command"].value<std::string>(), exe);
  EXPECT_EQ(check_entry(kToml, text, exe), EntryState::OurEntry);
  EXPECT_EQ(removed(text), kCodexConfig);
}

// A data folder other than the default one is written as the entry's `env`, the way
// `codex mcp add --env` writes it: a sub-table of the entry.
const EntryTarget kCustom{kExe, "/data/vorel", false};
// Starts with the blank line that parts it from the entry's own table, so `kEntry + kEnvTable` is
// the complete text of an entry with a data folder.
const std::string kEnvTable = "\n[mcp_servers.vorel.env]\nVOREL_HOME = \"/data/vorel\"\n";

// The overload for a whole target. Its second parameter has no default, so `added(text)` still
// means the first overload, with `kExe` and no folder of its own.
std::string added(std::string_view text, const EntryTarget& target) {
  auto result = add_entry(kToml, text, target);
  EXPECT_TRUE(result) << text << " -> " << result.error().message;
  return result.value_or("");
}

// The same life cycle as for the plain entry, now with two tables that have to be added,
// recognised and removed as one.
TEST(TomlConfig, ACustomDataFolderGoesIntoTheEntrysEnvAndCommentsStay) {
  EXPECT_EQ(added("", kCustom), kEntry + kEnvTable);
  EXPECT_EQ(entry_snippet(kToml, "[[[ not toml", kCustom), kEntry + kEnvTable);
  const std::string after = added(kCodexConfig, kCustom);
  const std::string last_server_line = "GITHUB_TOKEN = \"ghp_x\"\n";
  const auto split = kCodexConfig.find(last_server_line) + last_server_line.size();
  EXPECT_EQ(after, kCodexConfig.substr(0, split) + "\n" + kEntry + kEnvTable + kCodexConfig.substr(split));
  EXPECT_EQ(check_entry(kToml, after, kCustom), EntryState::OurEntry);
  // A slash at the end of the folder makes no difference to the comparison, so a target spelled
  // that way does not cause a needless rewrite.
  EXPECT_EQ(check_entry(kToml, after, EntryTarget(kExe, "/data/vorel/", false)), EntryState::OurEntry);
  EXPECT_EQ(check_entry(kToml, after, EntryTarget(kExe, "/data/other", false)), EntryState::OtherEntry);
  // The mismatch counts in both directions: a folder in the file when none is wanted, and on the
  // next line no folder in the file when one is wanted.
  EXPECT_EQ(check_entry(kToml, after, kExe), EntryState::OtherEntry);
  EXPECT_EQ(check_entry(kToml, added(kCodexConfig), kCustom), EntryState::OtherEntry);
  EXPECT_EQ(added(after, kCustom), after);
  // Removing has to take the `env` sub-table and both blank lines along, or the file would not be
  // the same again.
  EXPECT_EQ(removed(after), kCodexConfig);

  // The folder's path is data too.
  const std::string odd = "/data/v\"o\\r é\t#[x]";
  const std::string text = added(kCodexConfig, EntryTarget(kExe, odd, false));
  // Compares the parsed value, so quotes, the backslash, the tab and `#[x]` in the folder's name
  // are shown to be data whatever their spelling in the file.
  EXPECT_EQ(toml::parse(text)["mcp_servers"]["vorel"]["env"]["VOREL_HOME"].value<std::string>(), odd);
  EXPECT_EQ(check_entry(kToml, text, EntryTarget(kExe, odd, false)), EntryState::OurEntry);
}

// Repairs touch only VOREL_HOME (or add it), wherever and however the entry's `env` is written.
TEST(TomlConfig, RepairSetsOrTakesOutVorelHomeInEveryFormOfEnv) {
  // The part of the entry that is already right in most rows, so that only `env` is left to
  // repair.
  const std::string head = "[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"\nargs = [\"mcp-stdio\"]\n";
  struct Case {
    std::string name;
    std::string text;
    // What the entry should become. `kCustom` asks for the folder to be set; `kExe` alone stands
    // for the default folder, so `VOREL_HOME` has to go.
    EntryTarget target;
    std::string expected;
  };
  // A new key follows the form it finds: a line with the neighbours' indentation in a sub-table,
  // another pair in an inline table, a dotted key among dotted keys. A sub-table is added only
  // where a `[mcp_servers.vorel]` table has no `env` yet. When `VOREL_HOME` was the only key, the
  // whole `env` goes with it; with `A = "1"` beside it, `env` stays and keeps `A`.
  const std::vector<Case> cases{
      {"an old entry without env",
       "[mcp_servers.vorel]\ncommand = \"/old\"  # was\nargs = [\"mcp-stdio\"]\n\n[profiles.x]\nmodel = \"m\"\n", kCustom,
       "[mcp_servers.vorel]\ncommand = \"/opt/vorel/vorel\"  # was\nargs = [\"mcp-stdio\"]\n" + kEnvTable +
           "\n[profiles.x]\nmodel = \"m\"\n"},
      {"another folder in the sub-table",
       head + "\n[mcp_servers.vorel.env]\nA = \"1\"  # mine\nVOREL_HOME = '/elsewhere'  # old\nB = \"2\"\n", kCustom,
       head + "\n[mcp_servers.vorel.env]\nA = \"1\"  # mine\nVOREL_HOME = \"/data/vorel\"  # old\nB = \"2\"\n"},
      {"a sub-table without the folder", head + "\n[mcp_servers.vorel.env]\n  A = \"1\"\n# next\n[x]\n", kCustom,
       head + "\n[mcp_servers.vorel.env]\n  A = \"1\"\n  VOREL_HOME = \"/data/vorel\"\n# next\n[x]\n"},
      {"inline env with other keys", head + "env = { A = \"1\" }  # c\n", kCustom,
       head + "env = { A = \"1\", VOREL_HOME = \"/data/vorel\" }  # c\n"},
      {"inline env with another folder", head + "env = { \"VOREL_HOME\" = \"/e\", A = \"1\" }\n", kCustom,
       head + "env = { VOREL_HOME = \"/data/vorel\", A = \"1\" }\n"},
      {"empty inline env", head + "env = {}\n", kCustom, head + "env = { VOREL_HOME = \"/data/vorel\" }\n"},
      {"dotted keys", "[mcp_servers]\nvorel.command = \"/old\"\nvorel.args = [\"mcp-stdio\"]\nother.command = \"x\"\n", kCustom,
       "[mcp_servers]\nvorel.command = \"/opt/vorel/vorel\"\nvorel.args = [\"mcp-stdio\"]\n"
       "vorel.env.VOREL_HOME = \"/data/vorel\"\nother.command = \"x\"\n"},
      {"dotted env", head + "env.A = \"1\"\n", kCustom, head + "env.A = \"1\"\nenv.VOREL_HOME = \"/data/vorel\"\n"},
      {"windows line ends", "[mcp_servers.vorel]\r\ncommand = \"/old\"\r\nargs = [\"mcp-stdio\"]\r\n", kCustom,
       "[mcp_servers.vorel]\r\ncommand = \"/opt/vorel/vorel\"\r\nargs = [\"mcp-stdio\"]\r\n\r\n"
       "[mcp_servers.vorel.env]\r\nVOREL_HOME = \"/data/vorel\"\r\n"},
      {"back to the default, inline", head + "env = { VOREL_HOME = \"/e\", A = \"1\" }\n", kExe, head + "env = { A = \"1\" }\n"},
      {"back to the default, inline and alone", head + "env = { VOREL_HOME = \"/e\" }\nstartup_timeout_sec = 9\n", kExe,
       head + "startup_timeout_sec = 9\n"},
      {"back to the default, sub-table", head + kEnvTable + "A = \"1\"\n", kExe,
       head + "\n[mcp_servers.vorel.env]\nA = \"1\"\n"},
      {"back to the default, the sub-table as written", head + kEnvTable + "\n[profiles.x]\n", kExe,
       head + "\n[profiles.x]\n"},
      {"back to the default, dotted", head + "env.VOREL_HOME = \"/e\"\n", kExe, head},
      {"not a string", head + "env = { VOREL_HOME = 5 }\n", kCustom, head + "env = { VOREL_HOME = \"/data/vorel\" }\n"},
  };
  for (const auto& c : cases) {
    // Makes sure that the row really needs a repair. Without this, a text that already matched
    // would pass without showing anything.
    EXPECT_EQ(check_entry(kToml, c.text, c.target), EntryState::OtherEntry) << c.name;
    EXPECT_EQ(added(c.text, c.target), c.expected) << c.name;
    EXPECT_EQ(check_entry(kToml, c.expected, c.target), EntryState::OurEntry) << c.name;
  }

  // An env that is no table has no room for the folder, and says so before anything is written.
  const std::string plain_env = head + "env = \"x\"\n";
  // With the default folder there is nothing to set and no `VOREL_HOME` to take out, so the odd
  // `env` does not matter and the entry counts as ours.
  EXPECT_EQ(check_entry(kToml, plain_env, kExe), EntryState::OurEntry);
  auto status = check_entry_with_room(kToml, plain_env, kCustom);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "`mcp_servers.vorel.env` is not a table");
  auto adding = add_entry(kToml, plain_env, kCustom);
  ASSERT_FALSE(adding);
  // The same words as from the status check above, so what a check announces is what adding then
  // reports.
  EXPECT_EQ(adding.error().message, "`mcp_servers.vorel.env` is not a table");
}

}  // namespace
}  // namespace vorel::mcp_install
