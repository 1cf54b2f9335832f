/*
 * Checks where the data folder is, how port and token are read from and merged into settings.json,
 * and how the shell's language and texts follow that file. Nearly every test works in its own
 * TempDir, writing raw file contents and then comparing results or exact bytes, so key order and
 * spacing matter. The language is state shared by the whole process: tests that depend on it call
 * load_language first, and shell_language and shell_text then reflect the last load. The final
 * test runs a writer thread against a reader to show that replacing the file is atomic for
 * readers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

#include "config/data_dir.h"
#include "config/language.h"
#include "config/settings.h"
#include "config/texts.h"
#include "test_support.h"

namespace vorel::config {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Both tokens have the accepted shape, 64 characters of lowercase hex. They differ throughout, and
// the second ends in a digit, so both letters and digits are covered.
const std::string kToken(64, 'a');
const std::string kToken2 = std::string(63, 'b') + "0";

using test::ScopedEnv;

TEST(DataDir, VorelHomeWhenNotEmptyElseTheUserDataFolder) {
  // Set for the first two blocks, so the first shows that VOREL_HOME wins over it and the second
  // that an empty VOREL_HOME counts as unset.
  ScopedEnv xdg("XDG_DATA_HOME", "/x/share");
  {
    ScopedEnv home("VOREL_HOME", "/some/where");
    EXPECT_EQ(data_dir(), "/some/where");
  }
  {
    ScopedEnv home("VOREL_HOME", "");
    EXPECT_EQ(data_dir(), "/x/share/vorel");
  }
  ScopedEnv home("VOREL_HOME", nullptr);
  ScopedEnv user_home("HOME", "/home/u");
  {
    // A relative XDG_DATA_HOME is ignored in favour of the folder under HOME. When this block
    // ends, the variable goes back to /x/share, which is why it has to be unset explicitly for the
    // last check.
    ScopedEnv relative("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(data_dir(), "/home/u/.local/share/vorel");
  }
  ScopedEnv unset("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(data_dir(), "/home/u/.local/share/vorel");
}

TEST(Settings, ReadAcceptsOnlyValidPortAndToken) {
  struct Case {
    std::string file;
    std::optional<Settings> expected;
  };
  // Accepted are an object with both keys, in any order and among others, and an array of exactly
  // port and token. A port must be a whole number from 1 to 65535, so 0, 65536, 4100.5 and the
  // string "4100" fail. One token is a character short; another has the full 64 but ends in an
  // uppercase A. Text after the value or a missing closing brace rejects the whole file. The
  // binary case gives its length because it contains a zero byte.
  const std::vector<Case> cases = {
      {R"({"port":4100,"token":")" + kToken + R"("})", Settings{4100, kToken}},
      {R"({"lang":"vi","token":")" + kToken + R"(","x":[1],"port":4100})", Settings{4100, kToken}},
      {R"([4100,")" + kToken + R"("])", Settings{4100, kToken}},
      {" \n[4100,\"" + kToken + "\"]\n\t ", Settings{4100, kToken}},
      {R"({"port":0,"token":")" + kToken + R"("})", std::nullopt},
      {R"({"port":65536,"token":")" + kToken + R"("})", std::nullopt},
      {R"({"port":-1,"token":")" + kToken + R"("})", std::nullopt},
      {R"({"port":4100.5,"token":")" + kToken + R"("})", std::nullopt},
      {R"({"port":"4100","token":")" + kToken + R"("})", std::nullopt},
      {R"({"port":4100,"token":")" + kToken.substr(1) + R"("})", std::nullopt},
      {R"({"port":4100,"token":")" + kToken.substr(1) + R"(A"})", std::nullopt},
      {R"({"port":4100})", std::nullopt},
      {R"({"token":")" + kToken + R"("})", std::nullopt},
      {R"([4100,")" + kToken + R"(",1])", std::nullopt},
      {R"({"port":4100,"token":")" + kToken + R"("} x)", std::nullopt},
      {R"({"port":4100,"token":")" + kToken + R"(")", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {std::string("\xff\xfe\x00\x01", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "settings.json", c.file);
    EXPECT_EQ(read_settings(dir.path()), c.expected) << c.file;
  }
  // A folder without settings.json gives the same answer as an invalid file.
  TempDir empty;
  EXPECT_EQ(read_settings(empty.path()), std::nullopt);
}

TEST(Settings, WriteMergesKeepingOrderAndOtherKeys) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"lang":"vi","autoUpdate":false,"engineKey":{"a":[1,2]}})");
  // The file has neither key yet, so port and token are appended after the existing ones, and the
  // nested engineKey value comes through unchanged.
  ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
  EXPECT_EQ(read_text(dir / "settings.json"),
            R"({"lang":"vi","autoUpdate":false,"engineKey":{"a":[1,2]},"port":4100,"token":")" +
                kToken + R"("})");
  // The second write changes the two values where they stand; appending again would leave
  // duplicate keys.
  ASSERT_TRUE(write_settings(dir.path(), 5200, kToken2));
  EXPECT_EQ(read_text(dir / "settings.json"),
            R"({"lang":"vi","autoUpdate":false,"engineKey":{"a":[1,2]},"port":5200,"token":")" +
                kToken2 + R"("})");
  EXPECT_EQ(read_settings(dir.path()), (Settings{5200, kToken2}));
  // Only settings.json is left behind: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The last entry is valid for read_settings, yet writing still turns it into an object: only an
// object's keys are merged, and everything else here is dropped.
TEST(Settings, WriteReplacesWhatIsNotAnObject) {
  for (const std::string& file : std::vector<std::string>{"[]", "null", "not json", "{\"port\":", std::string("\0\x01\xff", 3),
                                 "[4100,\"" + kToken + "\"]"}) {
    TempDir dir;
    write_text(dir / "settings.json", file);
    ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
    EXPECT_EQ(read_text(dir / "settings.json"), R"({"port":4100,"token":")" + kToken + R"("})");
  }
}

TEST(Settings, WriteCreatesTheFolderAndReportsFailures) {
  TempDir dir;
  ASSERT_TRUE(write_settings(dir / "a/b", 4100, kToken));
  EXPECT_EQ(read_settings(dir / "a/b"), (Settings{4100, kToken}));

  // A data folder that is a file cannot be made.
  write_text(dir / "file", "x");
  auto failed = write_settings(dir / "file", 4100, kToken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Cannot write settings.json: ")) << failed.error();
  // The message must also carry the system's error number, not just the fixed prefix.
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();

  // A settings.json that is a folder cannot be renamed over: the temporary file goes away.
  std::filesystem::create_directories(dir / "c/settings.json/x");
  failed = write_settings(dir / "c", 4100, kToken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Cannot write settings.json: ")) << failed.error();
  // The one entry left is the settings.json folder itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "c"), {}), 1);
}

// The file holds the engine's token; a file that cannot be read whole is never replaced.
TEST(Settings, TheFileStaysOwnerOnlyAndWhatCannotBeReadIsLeftAlone) {
  TempDir dir;
  const auto file = dir / "settings.json";
  write_text(file, R"({"lang":"vi","engineKey":1})");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  // A temporary file of this process left by an earlier, killed writer, world-readable.
  const auto leftover = dir / ("settings.json.tmp" + std::to_string(getpid()));
  write_text(leftover, "old");
  std::filesystem::permissions(leftover, std::filesystem::perms(0644));
  ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
  // Both the old file and the leftover were 0644, so a writer that kept the mode of either one
  // would fail here.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(read_text(file), R"({"lang":"vi","engineKey":1,"port":4100,"token":")" + kToken + R"("})");

  // Too large to be a settings file: the write fails and the file stays byte for byte.
  const std::string huge = R"({"engineKey":")" + std::string(8u << 20, 'x') + R"("})";
  // The 8 MiB of filler alone reaches the limit, and the JSON around it pushes the file over.
  write_text(file, huge);
  auto failed = write_settings(dir.path(), 4200, kToken2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot write settings.json: settings.json is larger than 8 MiB; it was left as it is");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB each.
  EXPECT_TRUE(read_text(file) == huge);
  EXPECT_FALSE(read_settings(dir.path()));

  // Nested far deeper than any settings file: read as no settings, and no reader crashes.
  write_text(file, std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_FALSE(read_settings(dir.path()));
  EXPECT_FALSE(load_language(dir.path()));
  // Unlike the oversized file, this one is replaced: its 200,000 bytes are well under the limit,
  // so it can be read whole and merely holds no usable object.
  ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
  EXPECT_EQ(read_settings(dir.path()), (Settings{4100, kToken}));
}

TEST(Settings, TemporaryFilesOfKilledWritersAreRemoved) {
  // A temporary file is removed only when its name ends in a process id, optionally followed by a
  // hyphen and a number, and that process is gone. So tmp999999998-4 goes, while tmpx has no id,
  // tmp999999997- has nothing after its hyphen, and tmp1 belongs to a living process.
  TempDir dir;
  // pid_max is at most 2^22, so these processes cannot exist; process 1 always does.
  for (const char* name : {"settings.json.tmp999999999", "settings.json.tmp999999998-4", "settings.json.tmp1",
                           "settings.json.tmpx", "settings.json.tmp999999997-"})
    write_text(dir / name, "{}");
  ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp999999999"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp999999998-4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.tmp1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.tmpx"));
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.tmp999999997-"));
}

TEST(Settings, NewTokensAreValidAndFresh) {
  const auto a = new_token(), b = new_token();
  EXPECT_TRUE(is_valid_token(a)) << a;
  EXPECT_TRUE(is_valid_token(b)) << b;
  EXPECT_NE(a, b);
}

TEST(Language, FollowsLangAndReportsOnlyRealChanges) {
  TempDir dir;
  load_language(dir.path());  // whatever an earlier test left: back to English
  ASSERT_EQ(shell_language(), Language::English);
  struct Step {
    std::string file;
    Language language;
    bool changed;
  };
  // The order matters, because changed compares each step with the one before. Only the exact
  // value "vi" in an object selects Vietnamese; "VI", "vi-VN" and an unparsable file all mean
  // English. That is why "en" straight after "vi-VN" reports no change.
  const std::vector<Step> steps = {
      {R"({"lang":"vi"})", Language::Vietnamese, true},
      {R"({"lang":"vi","x":1})", Language::Vietnamese, false},
      {R"({"lang":"VI"})", Language::English, true},
      {R"({"lang":"vi"})", Language::Vietnamese, true},
      {R"({"lang":"vi-VN"})", Language::English, true},
      {R"({"lang":"en"})", Language::English, false},
      {R"(["vi"])", Language::English, false},
      {R"({"lang":"vi"})", Language::Vietnamese, true},
      {"garbage", Language::English, true},
  };
  for (const auto& step : steps) {
    write_text(dir / "settings.json", step.file);
    EXPECT_EQ(load_language(dir.path()), step.changed) << step.file;
    EXPECT_EQ(shell_language(), step.language) << step.file;
  }
}

TEST(Texts, LanguageAppAndSequentialReplacement) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"lang":"vi"})");
  load_language(dir.path());
  EXPECT_EQ(shell_text(TextId::QuitApp), "Thoát Vorel");
  EXPECT_EQ(shell_text(TextId::SettingsItem), "C\xc3\xa0i \xc4\x91\xe1\xba\xb7t\xe2\x80\xa6");
  // With the file gone, the next load falls back to English.
  std::filesystem::remove(dir / "settings.json");
  load_language(dir.path());
  EXPECT_EQ(shell_text(TextId::QuitApp), "Quit Vorel");
  EXPECT_EQ(shell_text(TextId::JoinLiveSession), "Join live session\xe2\x80\xa6");

  // An empty value removes its placeholder but keeps the text around it, so the message still ends
  // in two line breaks.
  EXPECT_EQ(shell_text(TextId::EngineStartTimeout, {{"seconds", "30"}, {"tail", ""}}),
            "The Vorel engine did not start within 30 s.\n\n");
  // A value holding a later pair's placeholder is replaced again by that pair.
  EXPECT_EQ(shell_text(TextId::CannotCreate, {{"path", "/a/{error}"}, {"error", "denied"}}),
            "Cannot create /a/denied: denied");
  // A value holding its own placeholder is inserted once, not expanded forever.
  EXPECT_EQ(shell_text(TextId::AiAppNotFound, {{"name", "{name}"}}),
            "{name} was not found on this computer.");
  // No pair is given for {menu}, so it stays in the text as written.
  EXPECT_EQ(shell_text(TextId::AboutText, {{"version", "0.1.5"}, {"path", "/d"}}),
            "Vorel 0.1.5\n\nYour designs are kept in:\n/d\n\nAI apps connect through Vorel > {menu}.");
}

}  // namespace
}  // namespace vorel::config

namespace vorel::config {
namespace {

// Readers never see a half-written file: every read during many rewrites finds valid
// settings, either the old or the new ones.
TEST(Settings, ReadersNeverSeeAPartialWrite) {
  TempDir dir;
  // The padding makes every rewrite carry over 20,000 bytes, since other keys are kept; a reader
  // would have a real chance of catching a file written in place halfway.
  write_text(dir / "settings.json", R"({"lang":"vi","pad":")" + std::string(20000, 'x') + R"("})");
  // Valid settings must exist before the reader starts, or its first read could find none.
  ASSERT_TRUE(write_settings(dir.path(), 4100, kToken));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(write_settings(dir.path(), static_cast<uint16_t>(4100 + i % 2), i % 2 ? kToken2 : kToken));
    done = true;
  });
  int reads = 0;
  // Reads go on until the writer has finished its 300 rewrites, which alternate between port 4100
  // with kToken and port 4101 with kToken2.
  while (!done) {
    auto s = read_settings(dir.path());
    ASSERT_TRUE(s.has_value()) << "read " << reads;
    ++reads;
  }
  writer.join();
  // Guards against passing without a single read, which would happen if the writer finished before
  // the loop began.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace vorel::config
