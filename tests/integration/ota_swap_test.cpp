// Replacing the shell itself: ota-state.json, the paths beside the install folder, the
// install of a zip with its health check, the entry-by-entry swap with its undo, the trial
// boot and the rollback. Real folders, real processes (the "launchers" are small scripts
// that record how they were started), a real HTTP server and archives made by `zip`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "config/version.h"
#include "file_server.h"
#include "ota/fetch/digest.h"
#include "ota/mod/log.h"
#include "ota/swap/apply.h"
#include "ota/swap/install.h"
#include "ota/swap/paths.h"
#include "ota/swap/state.h"
#include "ota/swap/trial.h"
#include "test_support.h"

namespace swap = vorel::ota::swap;
namespace fs = std::filesystem;
using vorel::test::FileServer;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;
using namespace std::string_view_literals;

namespace {

// A swap records this version as the trial's "from", and the check at start-up compares the
// trial's "to" with it. Tests that play the new version's first start therefore set "to" to this
// value.
const std::string kRunning(vorel::config::kShellVersion);

// A launcher that records its arguments in <its folder>/../started.txt and exits with
// `code` (or sleeps, for a hang).
void write_launcher(const fs::path& folder, const std::string& tag, const std::string& body = "exit 0") {
  fs::create_directories(folder);
  // The record is found through $0, so it lands beside the launcher's folder whatever the working
  // folder is, and a launcher moved from Vorel.new to Vorel still writes to the same file.
  // Appending keeps one line for each start.
  write_text(folder / "vorel", "#!/bin/sh\necho \"" + tag + " $*\" >> \"$(dirname \"$0\")/../started.txt\"\n" + body + "\n");
  fs::permissions(folder / "vorel", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// An install folder of two entries and a staged new version of three.
struct Install {
  TempDir temp;
  fs::path data = temp / "data";
  fs::path live = temp / "Vorel";
  fs::path staged = temp / "Vorel.new";
  Install() {
    // Both versions have vorel and lib.so, and added.txt is only in the new one. So a swap has
    // entries to replace and one to add, and an undo has one to take away.
    fs::create_directories(data);
    write_launcher(live, "old");
    write_text(live / "lib.so", "old lib");
    write_launcher(staged, "new");
    write_text(staged / "lib.so", "new lib");
    write_text(staged / "added.txt", "only in the new version");
  }
  swap::StagedApp app() const { return {"9.0.0", live, staged}; }
  std::string started() const {
    // The launcher runs in a process of its own and may write its line after the swap has
    // returned. The wait is at most 100 * 50 ms = 5 s, and an empty result means that nothing
    // started.
    for (int i = 0; i < 100 && !fs::exists(temp / "started.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(temp / "started.txt") ? read_text(temp / "started.txt") : "";
  }
};

bool holds_old(const fs::path& live) {
  // The three checks together reject a mixture: an undo that restores both old files but leaves
  // added.txt behind does not count as the old version.
  return read_text(live / "lib.so") == "old lib" && read_text(live / "vorel").find("old") != std::string::npos &&
         !fs::exists(live / "added.txt");
}

bool holds_new(const fs::path& live) {
  return read_text(live / "lib.so") == "new lib" && read_text(live / "vorel").find("new") != std::string::npos &&
         fs::exists(live / "added.txt");
}

std::string make_zip(const fs::path& folder, const std::vector<std::string>& args) {
  fs::path zip = folder.parent_path() / (folder.filename().string() + ".zip");
  std::vector<std::string> argv{vorel::test::on_path("zip"), "-q", "-r"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The archive name goes in after "zip", "-q" and "-r", so the arguments {"-y", "vorel"} become
  // zip -q -r X.zip -y vorel. The file lies beside the folder, not in it, and so cannot be packed
  // into itself.
  argv.insert(argv.begin() + 3, zip.string());
  vorel::test::RunOptions options;
  options.cwd = folder;
  auto result = run_process(argv, options);
  // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
  EXPECT_EQ(result.status, 0) << result.err;
  return read_text(zip);
}

}  // namespace

TEST(OtaState, ReadsTolerantlyAndWritesItsOwnForm) {
  const swap::Trial trial{"0.1.5", "0.1.6", "/opt/Vorel", "/opt/Vorel.prev", {"lib.so", "vorel"}, 1};
  const swap::State state{trial, {"app:0.1.4", "engine:1.4.0"}};
  auto text = swap::state_text(state);
  ASSERT_TRUE(text);
  // The text is compared byte for byte, so the order of the keys and the indent of two spaces are
  // part of the form. Keys follow the record's field order, not the alphabet.
  EXPECT_EQ(*text, R"({
  "trial": {
    "from": "0.1.5",
    "to": "0.1.6",
    "live": "/opt/Vorel",
    "prev": "/opt/Vorel.prev",
    "entries": [
      "lib.so",
      "vorel"
    ],
    "boots": 1
  },
  "bad": [
    "app:0.1.4",
    "engine:1.4.0"
  ]
})");
  EXPECT_EQ(swap::parse_state(*text), state);

  struct Case {
    std::string_view text;
    swap::State expected;
  };
  // An array in field order reads like an object, and unknown keys are skipped. A missing,
  // repeated or negative field gives the default state, not a partly filled one. The case with a
  // NUL needs the sv literal: its length covers the bytes behind the NUL, which must make the text
  // invalid.
  const Case cases[] = {
      {R"([["0.1.5","0.1.6","/opt/Vorel","/opt/Vorel.prev",["lib.so","vorel"],1],["app:0.1.4","engine:1.4.0"]])", state},
      {R"({"bad":["web:2"],"other":{"x":1}})", {std::nullopt, {"web:2"}}},
      {R"({"trial":null})", {}},
      {R"({"trial":{"from":"a","to":"b","live":"/l","prev":"/p","entries":[]}})", {}},  // boots missing
      {R"({"trial":{"from":"a","from":"a","to":"b","live":"/l","prev":"/p","entries":[],"boots":0}})", {}},
      {R"({"trial":{"from":"a","to":"b","live":"/l","prev":"/p","entries":[],"boots":-1}})", {}},
      {R"({"bad":"app:1"})", {}},
      {"{\"bad\":[]}\0{\"bad\":[\"x\"]}"sv, {}},  // a NUL byte, then more
      {"not json", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(swap::parse_state(c.text), c.expected) << c.text;

  TempDir temp;
  EXPECT_EQ(swap::load_state(temp.path()), swap::State{});
  write_text(temp / "ota-state.json", "{\"trial\": [1, 2");
  EXPECT_EQ(swap::load_state(temp.path()), swap::State{});
  ASSERT_TRUE(swap::save_state(temp.path(), state));
  EXPECT_EQ(swap::load_state(temp.path()), state);
  EXPECT_FALSE(fs::exists(temp / "ota-state.json.tmp"));

  swap::State unwritable = state;
  // These two bytes are not valid UTF-8, so JSON text cannot carry the path. The save must fail
  // before it touches the record that is already there, which the next load checks.
  unwritable.trial->live = fs::path("/opt/\xff\xfe");
  EXPECT_FALSE(swap::save_state(temp.path(), unwritable));
  EXPECT_EQ(swap::load_state(temp.path()), state);
}

// Only the shell writes a trial record, but a damaged one must not aim the rollback, which
// moves entries out of `live` and removes what stood there, or the confirmation, which
// removes `prev`, at anything but the install folder and its siblings.
TEST(OtaState, ATrialThatReachesPastTheInstallFolderIsNoTrial) {
  const auto record = [](const std::string& live, const std::string& prev, const std::string& entries) {
    return R"({"trial":{"from":"0.1.5","to":"0.1.6","live":")" + live + R"(","prev":")" + prev +
           R"(","entries":)" + entries + R"(,"boots":1},"bad":["app:1"]})";
  };
  struct Case {
    std::string text;
    bool kept;
  };
  // prev may carry its tag before the extension (vorel.prev.exe) or after the whole name
  // (Vorel.app.prev), but it must lie beside live. Entries must be plain names: "lib/../../x" is
  // refused although it starts with a normal folder.
  const Case cases[] = {
      {record("/opt/Vorel", "/opt/Vorel.prev", R"(["lib.so","vorel"])"), true},
      {record("/opt/vorel.exe", "/opt/vorel.prev.exe", "[]"), true},  // a single-file install
      {record("/opt/Vorel.app", "/opt/Vorel.app.prev", "[]"), true},
      {record("Vorel", "Vorel.prev", "[]"), false},  // relative: depends on the working folder
      {record("/", "/vorel.prev", "[]"), false},
      {record("/opt/../Vorel", "/opt/../Vorel.prev", "[]"), false},
      {record("/opt/Vorel", "/home/user", "[]"), false},  // prev not the sibling
      {record("/opt/Vorel", "/opt/Vorel", "[]"), false},
      {record("/opt/Vorel", "/opt/other/Vorel.prev", "[]"), false},
      {record("/opt/Vorel\\u0000x", "/opt/Vorel\\u0000x.prev", "[]"), false},  // reads as /opt/Vorel
      {record("/opt/Vorel", "/opt/Vorel.prev", R"([".."])"), false},
      {record("/opt/Vorel", "/opt/Vorel.prev", R"([""])"), false},
      {record("/opt/Vorel", "/opt/Vorel.prev", R"(["."])"), false},
      {record("/opt/Vorel", "/opt/Vorel.prev", R"(["/etc"])"), false},
      {record("/opt/Vorel", "/opt/Vorel.prev", R"(["lib/../../x"])"), false},
      {record("/opt/Vorel", "/opt/Vorel.prev", R"(["lib.so\u0000/.."])"), false},
  };
  for (const auto& c : cases) {
    const swap::State state = swap::parse_state(c.text);
    EXPECT_EQ(state.trial.has_value(), c.kept) << c.text;
    if (!c.kept) {
      // The valid "bad" list is dropped along with the trial: a refused trial makes the whole
      // state empty.
      EXPECT_EQ(state, swap::State{}) << c.text;
    }
  }

  // Rolled back, such a record once removed the install folder's parent, the install
  // folder itself or the file an absolute entry named.
  TempDir outside;
  write_text(outside / "keep.txt", "not the shell's");
  // Joined to live, ".." means the parent folder and "" or "." the install folder itself, while an
  // absolute entry replaces live altogether, as the path operator / does. Each would aim a
  // rollback at a different wrong target.
  for (const std::string& entry : std::vector<std::string>{"..", "", ".", (outside / "keep.txt").string()}) {
    Install install;
    fs::create_directories(install.temp / "Vorel.prev");
    // With a filled Vorel.prev a rollback would have something to restore, so the false below
    // comes from the refused record and not from a missing folder.
    write_text(install.temp / "Vorel.prev" / "lib.so", "old lib");
    const nlohmann::json trial = {{"from", "0.1.5"},
                                  {"to", "9.0.0"},
                                  {"live", install.live.string()},
                                  {"prev", (install.temp / "Vorel.prev").string()},
                                  {"entries", nlohmann::json::array({entry})},
                                  {"boots", 1}};
    write_text(install.data / "ota-state.json", nlohmann::json{{"trial", trial}}.dump());
    EXPECT_FALSE(swap::roll_back_trial(install.data, "forced")) << entry;
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << entry;
    EXPECT_TRUE(fs::exists(install.data)) << entry;
    EXPECT_TRUE(holds_old(install.live)) << entry;
  }
}

// The trial record is what brings the previous version back: a shell killed while it saves
// the record leaves the old record or the new one, never a part of either.
TEST(OtaState, AKillDuringASaveLeavesTheOldOrTheNewRecord) {
  TempDir temp;
  swap::State small{swap::Trial{"0.1.5", "0.1.6", "/opt/Vorel", "/opt/Vorel.prev", {"vorel"}, 0}, {}};
  swap::State large = small;
  for (int i = 0; i < 20'000; ++i) large.bad.push_back("app:1.0." + std::to_string(i));  // many writes per save
  ASSERT_TRUE(swap::save_state(temp.path(), small));
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child saves in an endless loop and ends only by the kill. Even rounds start with the
    // large record and odd ones with the small one, and the growing delay of 5 to 138 ms moves the
    // kill to different points of a save.
    if (child == 0)
      for (bool big = round % 2 == 0;; big = !big) (void)swap::save_state(temp.path(), big ? large : small);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const swap::State found = swap::load_state(temp.path());
    // An empty state would fail too, since both records hold a trial. So at no moment may the file
    // be missing or cut short, not even between two saves.
    EXPECT_TRUE(found == small || found == large) << "round " << round;
  }
}

TEST(OtaSwapPaths, SiblingsLaunchersAndListings) {
  TempDir temp;
  fs::create_directories(temp / "Vorel.app");
  struct Case {
    fs::path path;
    fs::path expected;
  };
  // The tag goes before the extension unless the path is an existing folder: vorel.exe gives
  // vorel.new.exe, but the folder Vorel.app gives Vorel.app.new. A bare relative name gets "./" in
  // front, and a path without a file name falls back to vorel.
  const Case cases[] = {
      {temp / "Vorel.app", temp / "Vorel.app.new"},  // an existing folder keeps its whole name
      {temp / "vorel.exe", temp / "vorel.new.exe"},
      {temp / "vorel", temp / "vorel.new"},
      {temp / ".vorelrc", temp / ".vorelrc.new"},  // a leading dot is no extension
      {"vorel", "./vorel.new"},
      {"/", "/vorel.new"},
  };
  for (const auto& c : cases) EXPECT_EQ(swap::sibling_path(c.path, "new"), c.expected) << c.path;

  EXPECT_EQ(swap::launcher_path(temp / "Vorel.app"), temp / "Vorel.app" / "vorel");
  EXPECT_EQ(swap::launcher_path(temp / "single"), temp / "single");
  write_text(temp / "Vorel.app" / "b", "");
  write_text(temp / "Vorel.app" / "B", "");
  write_text(temp / "Vorel.app" / "a", "");
  // Names are sorted by byte value, which puts the capital B before a and b. A fixed order makes
  // the sequence of a swap predictable.
  EXPECT_EQ(swap::list_entry_names(temp / "Vorel.app"), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(swap::list_entry_names(temp / "missing").empty());

  // An installed tree (bin/vorel, the module in lib/vorel/) is the package manager's.
  fs::create_directories(temp / "usr/bin");
  fs::create_directories(temp / "usr/lib/vorel");
  write_text(temp / "usr/bin/vorel", "");
  write_text(temp / "usr/lib/vorel/libvorel-desktop.so", "");
  // This folder is writable, so the refusal comes from the module's place in lib/vorel. The folder
  // accepted below has the module right beside the launcher.
  EXPECT_EQ(swap::writable_install_dir(temp / "usr/bin/vorel"), std::nullopt);
  EXPECT_EQ(swap::writable_install_dir("/nonexistent/folder/vorel"), std::nullopt);
  write_text(temp / "libvorel-desktop.so", "");
  EXPECT_EQ(swap::writable_install_dir(temp / "vorel"), temp.path());
  // The three entries are Vorel.app, usr and libvorel-desktop.so. A probe file still lying there
  // would be the fourth.
  EXPECT_TRUE(swap::list_entry_names(temp.path()).size() == 3) << "the write probe was left behind";

  fs::create_symlink(temp / "Vorel.app", temp / "link");
  swap::remove_path(temp / "link");  // the link goes, never what it points to
  EXPECT_TRUE(fs::exists(temp / "Vorel.app" / "a"));
  swap::remove_path(temp / "Vorel.app");
  swap::remove_path(temp / "nothing-here");
  EXPECT_FALSE(fs::exists(temp / "Vorel.app"));
}

TEST(OtaSwap, SwapsEntriesRecordsTheTrialAndStartsTheNewVersion) {
  Install install;
  bool stopped = false;
  auto applied = swap::apply_staged_app(install.app(), install.data, [&] { stopped = true; });
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(holds_new(install.live));
  EXPECT_EQ(read_text(install.temp / "Vorel.prev" / "lib.so"), "old lib");
  EXPECT_FALSE(fs::exists(install.staged));
  auto state = swap::load_state(install.data);
  ASSERT_TRUE(state.trial);
  // The entries are the sorted union of both versions. added.txt must be listed although the old
  // version lacks it, or a rollback would not know to take it out. boots is 0 because the new
  // version has not checked in yet.
  EXPECT_EQ(*state.trial, (swap::Trial{kRunning, "9.0.0", install.live, install.temp / "Vorel.prev",
                                       {"added.txt", "lib.so", "vorel"}, 0}));
  EXPECT_EQ(install.started(), "new --after-update\n");
}

TEST(OtaSwap, AFailedEntryPutsTheEarlierOnesBackAndWritesNoTrial) {
  Install install;
  write_text(install.staged / "zzz", "a fourth entry");
  int placed = 0;
  auto failing_third = [&](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
    // Only moves out of the staged folder are counted, so moving old entries aside and back does
    // not shift the count. In sorted order the third is vorel, after added.txt and lib.so. zzz is
    // still waiting then, so the undo meets placed, failed and untouched entries at once.
    if (from.parent_path() == install.staged && ++placed == 3) return std::unexpected("disk full");
    return swap::move_path(from, to);
  };
  auto applied = swap::apply_staged_app(install.app(), install.data, {}, failing_third);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "replace vorel: disk full");
  EXPECT_TRUE(holds_old(install.live));
  EXPECT_FALSE(swap::load_state(install.data).trial);
  EXPECT_FALSE(fs::exists(install.temp / "started.txt"));
}

// The shell killed at every step of a swap: the next start finds the old version whole
// (the cut-short swap undone) or the new one whole with its trial record.
TEST(OtaSwap, AKillAtAnyStepLeavesAWorkingVersion) {
  // Swapping moves two old entries out and three new ones in. When kill_at is larger than the
  // number of moves, the raise after the swap ends the child instead, which covers the finished
  // swap.
  for (int kill_at = 1; kill_at <= 7; ++kill_at) {
    Install install;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int moves = 0;
      auto killing = [&](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
        if (++moves == kill_at) raise(SIGKILL);
        return swap::move_path(from, to);
      };
      (void)swap::apply_staged_app(install.app(), install.data, {}, killing);
      raise(SIGKILL);  // killed before it could start the new version, at the latest
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Even a kill at the very first move must find a trial on disk. So the record has to be saved
    // before any entry is moved: saved later, it would leave a mixed folder with nothing to undo
    // it by.
    auto state = swap::load_state(install.data);
    ASSERT_TRUE(state.trial) << "no record to undo the swap by, kill at move " << kill_at;
    // True means that the swap was cut short and has now been undone. False means that there was
    // nothing to undo, so the new version must be complete and its trial still waiting for a first
    // boot.
    if (swap::undo_interrupted_swap(*state.trial)) {
      EXPECT_TRUE(holds_old(install.live)) << "kill at move " << kill_at;
    } else {
      EXPECT_TRUE(holds_new(install.live)) << "kill at move " << kill_at;
      EXPECT_EQ(state.trial->boots, 0u);
    }
  }
}

TEST(OtaTrial, RollbackRestoresRecordsBadOnceAndStartsThePrevious) {
  Install install;
  ASSERT_TRUE(swap::apply_staged_app(install.app(), install.data, {}));
  // Called for its wait: the new launcher must have written its line before the file is removed.
  // Otherwise that line could turn up later among those of the rollback.
  install.started();
  fs::remove(install.temp / "started.txt");

  EXPECT_TRUE(swap::roll_back_trial(install.data, "the previous start crashed"));
  EXPECT_TRUE(holds_old(install.live));
  EXPECT_FALSE(fs::exists(install.temp / "Vorel.prev"));
  EXPECT_EQ(install.started(), "old --after-update\n");
  auto state = swap::load_state(install.data);
  EXPECT_EQ(state, (swap::State{std::nullopt, {"app:9.0.0"}}));

  // The same version rolled back again (its prev gone meanwhile) is listed once, and a
  // missing prev is reported, not hidden.
  vorel::ota::mod::record_data_folder(install.data);
  state.trial = swap::Trial{kRunning, "9.0.0", install.live, install.temp / "Vorel.prev", {"vorel"}, 1};
  ASSERT_TRUE(swap::save_state(install.data, state));
  // The result is true although prev is gone, since there was a trial to deal with. Its record is
  // cleared and the failure goes to the log, while the live folder stays as it was. Without a
  // trial the result is false, as the last check shows.
  EXPECT_TRUE(swap::roll_back_trial(install.data, "forced"));
  EXPECT_EQ(swap::load_state(install.data), (swap::State{std::nullopt, {"app:9.0.0"}}));
  EXPECT_NE(read_text(install.data / "ota.log").find("rollback of 9.0.0 failed: nothing to roll back to at "),
            std::string::npos);
  EXPECT_TRUE(holds_old(install.live));
  EXPECT_FALSE(swap::roll_back_trial(install.data, "no trial"));
}

TEST(OtaTrial, StartUpChecksTheTrialRecord) {
  Install install;
  const fs::path exe = install.live / "vorel";
  // Leftovers without a trial go.
  fs::create_directories(install.temp / "Vorel.prev");
  fs::create_directories(install.temp / "Vorel.bad");
  // Install also made Vorel.new, so all three kinds of leftover stand beside the live folder when
  // the check runs.
  swap::check_trial_boot(install.data, exe);
  EXPECT_FALSE(fs::exists(install.staged));
  EXPECT_FALSE(fs::exists(install.temp / "Vorel.prev"));
  EXPECT_FALSE(fs::exists(install.temp / "Vorel.bad"));

  // A trial for another version is dropped; the start goes on.
  swap::State other{swap::Trial{"0.0.1", "7.7.7", install.live, install.temp / "Vorel.prev", {"vorel"}, 0}, {}};
  ASSERT_TRUE(swap::save_state(install.data, other));
  // The trial names 7.7.7 while this program is kRunning, so the record does not describe the
  // version that is starting and no rollback may come from it.
  swap::check_trial_boot(install.data, exe);
  EXPECT_FALSE(swap::load_state(install.data).trial);
  EXPECT_FALSE(swap::trial_in_progress());

  // A trial of this version that booted once already rolls back and exits 1; so does one
  // forced by the variable, even empty, after counting its boot.
  {
    Install fresh;
    ASSERT_TRUE(swap::apply_staged_app(fresh.app(), fresh.data, {}));
    auto state = swap::load_state(fresh.data);
    // The swap recorded 9.0.0, but the check runs in this test program. Only with its own version
    // here does the check take the trial for its own.
    state.trial->to = kRunning;
    state.trial->boots = 1;
    ASSERT_TRUE(swap::save_state(fresh.data, state));
    // The statement runs in a child process, so its exit does not end the test. What it changed on
    // disk is visible here, and the text is searched for in its error output.
    EXPECT_EXIT(swap::check_trial_boot(fresh.data, fresh.live / "vorel"), testing::ExitedWithCode(1), "did not survive");
    EXPECT_TRUE(holds_old(fresh.live));
    EXPECT_EQ(swap::load_state(fresh.data).bad, std::vector<std::string>{"app:" + kRunning});
  }
  {
    Install fresh;
    ASSERT_TRUE(swap::apply_staged_app(fresh.app(), fresh.data, {}));
    auto state = swap::load_state(fresh.data);
    state.trial->to = kRunning;
    ASSERT_TRUE(swap::save_state(fresh.data, state));
    vorel::test::ScopedEnv forced("VOREL_OTA_FAIL_TRIAL", "");
    // boots is still 0, so the variable alone causes this rollback. Both versions in the message
    // are the running one, as "from" was recorded by this program and "to" was set above. The
    // pattern spells it out and must change together with kShellVersion.
    EXPECT_EXIT(swap::check_trial_boot(fresh.data, fresh.live / "vorel"), testing::ExitedWithCode(1),
                "rolled back 0.1.5 -> 0.1.5 \\(forced by VOREL_OTA_FAIL_TRIAL\\)");
    EXPECT_TRUE(holds_old(fresh.live));
  }
}

// The child's exit code tells which step failed: 2 when the boot was not counted or no trial is in
// progress, 3 when confirming did not succeed exactly once. The second confirmation must return
// false because the first has cleared the record.
TEST(OtaTrial, AFirstBootIsCountedAndConfirmedByTheWatcher) {
  Install install;
  ASSERT_TRUE(swap::apply_staged_app(install.app(), install.data, {}));
  auto state = swap::load_state(install.data);
  state.trial->to = kRunning;
  ASSERT_TRUE(swap::save_state(install.data, state));
  // In a child, so that the crash handling armed by the trial stays out of this process.
  EXPECT_EXIT(
      {
        swap::check_trial_boot(install.data, install.live / "vorel");
        if (swap::load_state(install.data).trial->boots != 1 || !swap::trial_in_progress()) std::_Exit(2);
        if (!swap::confirm_trial(install.data) || swap::confirm_trial(install.data)) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // A confirmed version leaves no trace in the state, neither a trial nor a bad entry, and the
  // previous version is given up for good.
  EXPECT_EQ(swap::load_state(install.data), swap::State{});
  EXPECT_FALSE(fs::exists(install.temp / "Vorel.prev"));
  EXPECT_TRUE(holds_new(install.live));
}

TEST(OtaTrial, ACrashDuringTheTrialStartsTheProgramAgainToRollBack) {
  Install install;
  // The "program" re-executed after the crash records how it was started.
  write_launcher(install.temp / "again", "restarted");
  vorel::ota::mod::record_data_folder(install.data);
  ASSERT_TRUE(swap::apply_staged_app(install.app(), install.data, {}));
  auto state = swap::load_state(install.data);
  state.trial->to = kRunning;
  ASSERT_TRUE(swap::save_state(install.data, state));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The path given here is what the crash handling starts again. It takes the place of the
    // crashed process, so the parent sees the launcher's exit code 0 and not a death by SIGSEGV.
    // The 9 below is reached only if the signal is survived.
    swap::check_trial_boot(install.data, install.temp / "again" / "vorel");
    raise(SIGSEGV);
    std::_Exit(9);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The text is searched rather than compared whole, because the launcher started by the swap
  // writes its own line to the same file at a time of its own.
  EXPECT_NE(read_text(install.temp / "started.txt").find("restarted --after-update"), std::string::npos);
}

// What the page was told, as text: "ready 9.0.0", "failed <text>".
std::string told(const vorel::ota::mod::UiOut& state) {
  namespace ui = vorel::ota::mod::ui_out;
  if (auto* s = std::get_if<ui::Downloading>(&state)) return "downloading " + s->version;
  if (auto* s = std::get_if<ui::Ready>(&state)) return "ready " + s->version;
  if (auto* s = std::get_if<ui::Critical>(&state)) return "critical " + s->version + " " + std::to_string(s->seconds);
  if (auto* s = std::get_if<ui::Move>(&state)) return "move " + s->version;
  if (auto* s = std::get_if<ui::Failed>(&state)) return "failed " + s->error;
  return "other";
}

struct InstallRun {
  std::optional<swap::StagedApp> staged;
  std::vector<std::string> told;
};

InstallRun install_zip(const fs::path& exe, const std::string& zip, bool critical = false,
                       std::chrono::milliseconds health_limit = std::chrono::seconds(20)) {
  // One server serves the calls of all tests in this process. Each call puts its zip under the
  // same name, so installs must run one after another.
  static FileServer server;
  vorel::ota::manifest::Manifest release;
  release.version = "9.0.0";
  release.critical = critical;
  // The digest is computed from the very bytes that are served, so the download always matches it.
  // Failures in these tests therefore come from the later steps: unpacking and the health check.
  const vorel::ota::manifest::AppLayer layer{"9.0.0", server.put("app.zip", zip), vorel::ota::fetch::sha256_hex(zip), 0, {}};
  const vorel::ota::fetch::HttpsFetcher fetcher;
  InstallRun run;
  swap::InstallContext context{fetcher, exe, [&](const vorel::ota::mod::UiOut& state, bool) { run.told.push_back(told(state)); },
                               health_limit};
  run.staged = swap::install_app_layer(context, release, layer);
  return run;
}

TEST(OtaInstall, StagesAZipThatPassesItsHealthCheck) {
  TempDir temp;
  const fs::path exe = temp / "Vorel" / "vorel";
  write_launcher(temp / "release" / "Vorel", "health");
  fs::create_directories(temp / "release" / "Vorel" / "resources");
  write_text(temp / "release" / "Vorel" / "resources" / "index.html", "<p>new</p>");
  write_text(temp / "release" / "Vorel" / "resources" / "empty.css", "");  // its one block has no bytes
  const std::string zip = make_zip(temp / "release", {"Vorel"});  // one top folder

  fs::create_directories(temp / "Vorel");
  // The module beside the launcher's path marks the folder as one that updates itself. The
  // launcher need not exist there, as the install only stages and leaves the live folder alone.
  write_text(temp / "Vorel" / "libvorel-desktop.so", "");  // a folder that updates itself
  auto run = install_zip(exe, zip);
  ASSERT_TRUE(run.staged);
  EXPECT_EQ(*run.staged, (swap::StagedApp{"9.0.0", temp / "Vorel", temp / "Vorel.new"}));
  EXPECT_EQ(run.told, (std::vector<std::string>{"downloading 9.0.0", "ready 9.0.0"}));
  EXPECT_EQ(read_text(temp / "Vorel.new" / "resources" / "index.html"), "<p>new</p>");
  EXPECT_TRUE(fs::is_regular_file(temp / "Vorel.new" / "resources" / "empty.css"));
  // The owner's execute permission comes from the zip entry and must survive unpacking, or the
  // health check could not start the launcher.
  EXPECT_NE(fs::status(temp / "Vorel.new" / "vorel").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The single line shows that the new version was started once, with --ota-health alone. It was
  // unpacked beside the install folder, so its record lands in temp.
  EXPECT_EQ(read_text(temp / "started.txt"), "health --ota-health\n");
  EXPECT_FALSE(fs::exists(temp / "Vorel.new-dir"));

  // Several top entries are staged as they are; a critical release counts down.
  const std::string flat = make_zip(temp / "release" / "Vorel", {"vorel", "resources"});
  // Vorel.new from the first run is still there, so this also shows that an earlier staged version
  // does not block the next one.
  run = install_zip(exe, flat, true);
  ASSERT_TRUE(run.staged);
  EXPECT_EQ(run.told.back(), "critical 9.0.0 60");
  EXPECT_TRUE(fs::exists(temp / "Vorel.new" / "resources" / "index.html"));
}

TEST(OtaInstall, RefusesWhatCannotRunOrLandsOutside) {
  TempDir temp;
  const fs::path exe = temp / "Vorel" / "vorel";
  fs::create_directories(temp / "Vorel");
  write_text(temp / "Vorel" / "libvorel-desktop.so", "");
  vorel::ota::mod::record_data_folder(temp.path());
  write_launcher(temp / "failing", "failing", "exit 3");
  write_launcher(temp / "hanging", "hanging", "sleep 30");
  write_launcher(temp / "linked", "linked");
  fs::create_symlink("/etc/passwd", temp / "linked" / "passwd");

  struct Case {
    std::string zip;
    std::string failure;
  };
  const std::string climbing = [&] {
    auto result = run_process({vorel::test::on_path("python3"), "-c",
                               "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               " z.writestr('vorel','#!/bin/sh\\n')\n z.writestr('../escaped','x')",
                               (temp / "climbing.zip").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return read_text(temp / "climbing.zip");
  }();
  const Case cases[] = {
      {make_zip(temp / "failing", {"vorel"}), "the new version failed its health check: exited exit code: 3"},
      {make_zip(temp / "hanging", {"vorel"}), "the new version failed its health check: timed out"},
      {make_zip(temp / "linked", {"-y", "vorel", "passwd"}), "unzip: passwd: a link or a special file"},
      {climbing, "unzip: ../escaped: reaches outside its folder"},
      {"plain text, not a zip", "not a zip: "},
  };
  for (const auto& c : cases) {
    // The limit of 500 ms is far below the hanging launcher's 30 s, which keeps the test short.
    // The other launchers must answer within it too.
    auto run = install_zip(exe, c.zip, false, std::chrono::milliseconds(500));
    EXPECT_FALSE(run.staged) << c.failure;
    ASSERT_EQ(run.told.size(), 2u);
    // Only the beginning is compared, because the text after "not a zip: " is left open by the
    // test.
    EXPECT_TRUE(run.told[1].starts_with("failed " + c.failure)) << run.told[1];
    EXPECT_FALSE(fs::exists(temp / "Vorel.new")) << c.failure;
    EXPECT_FALSE(fs::exists(temp / "Vorel.new-dir")) << c.failure;
    EXPECT_FALSE(fs::exists(temp / "escaped"));
  }
  // The log is found in temp because record_data_folder named that folder above.
  EXPECT_NE(read_text(temp / "ota.log").find("install of 9.0.0 failed: the new version failed its health check: timed out"),
            std::string::npos);

  // A folder this user cannot write to is never downloaded into, nor an installed tree,
  // which the package manager updates.
  fs::create_directories(temp / "usr" / "bin");
  fs::create_directories(temp / "usr" / "lib" / "vorel");
  write_text(temp / "usr" / "bin" / "vorel", "");
  write_text(temp / "usr" / "lib" / "vorel" / "libvorel-desktop.so", "");
  for (const fs::path& elsewhere : {fs::path("/nonexistent/Vorel/vorel"), temp / "usr" / "bin" / "vorel"}) {
    // The bytes are no archive, yet "failed" is never told: the folder is ruled out before the zip
    // matters. The page hears "move" instead, so that it can ask for the program to be moved.
    auto run = install_zip(elsewhere, "unused");
    EXPECT_FALSE(run.staged);
    EXPECT_EQ(run.told, (std::vector<std::string>{"downloading 9.0.0", "move 9.0.0"})) << elsewhere;
  }
}
