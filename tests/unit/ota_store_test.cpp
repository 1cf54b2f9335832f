// The component store's bookkeeping on real folders: meta.json, listing, choosing the active
// components, pruning.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/resources.h"
#include "ota/store/active.h"
#include "ota/store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vorel::ota::store::ActiveComponents;
using vorel::ota::store::Component;
using vorel::ota::store::ComponentLayer;
using vorel::ota::store::Meta;
using vorel::ota::store::Status;
using vorel::test::read_text;
using vorel::test::TempDir;
using vorel::test::write_text;
namespace store = vorel::ota::store;

// Runs the component store on real folders in a temporary directory and checks what it makes of
// them. The fixture lays down components, a payload file beside a meta.json record, and the tests
// then ask the store to read, list, choose or prune them. Many expectations rest on the shell
// version 0.1.5: an engine must be newer than it, and an engine's minimum is measured against it.
// Within a test the steps build on one another, so their order matters.
constexpr auto kEngine = ComponentLayer::Engine;
constexpr auto kWeb = ComponentLayer::Web;

// GoogleTest builds a new fixture object for each test, so no test sees another's folders. The
// data folder itself is not created here, which lets tests begin with no store at all.
class Store : public ::testing::Test {
 protected:
  // A complete component: its payload file and its record (folder name = version unless
  // given).
  fs::path add(ComponentLayer layer, const std::string& version, const std::string& min,
               Status status, std::string folder = "") {
    // A folder name given apart from the version makes cases where the two differ, such as version
    // 4.0.0 in .tmp-4.0.0-77.
    const fs::path dir = store::layer_dir(data, layer) / (folder.empty() ? version : folder);
    fs::create_directories(dir);
    write_text(dir / store::payload_name(layer), "payload");
    EXPECT_TRUE(store::write_meta(dir, Meta{version, min, status}));
    return dir;
  }

  // Reads the raw directory, not the store's listing, so folders that the listing skips, such as
  // no-record, show up too. The layer's folder must exist, or the iterator throws.
  std::vector<std::string> folders(ComponentLayer layer) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store::layer_dir(data, layer)))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  static std::string version_of(const std::optional<Component>& component) {
    return component ? component->meta.version : "resource";
  }

  // Must stay above data, whose initializer uses it: members are initialized in the order they are
  // declared.
  TempDir temp;
  fs::path data = temp / "data";
};

TEST_F(Store, MetaIsWrittenExactlyAndReadBack) {
  const fs::path dir = data / "c";
  fs::create_directories(dir);
  ASSERT_TRUE(store::write_meta(dir, Meta{"1.4.0", "0.1.0", Status::Staged}));
  // Comparing the text pins the key order, the two-space indent and the lack of a final newline,
  // which reading it back would not.
  EXPECT_EQ(read_text(dir / "meta.json"),
            "{\n  \"version\": \"1.4.0\",\n  \"min\": \"0.1.0\",\n  \"status\": \"staged\"\n}");
  EXPECT_FALSE(fs::exists(dir / "meta.json.tmp"));

  for (Status status : {Status::Staged, Status::Confirmed, Status::Bad}) {
    ASSERT_TRUE(store::write_meta(dir, Meta{"1.4.0", "0.1.0", status}));
    EXPECT_EQ(store::read_meta(dir), (Meta{"1.4.0", "0.1.0", status}));
  }

  // Keys in any order, and keys of later versions, are read.
  write_text(dir / "meta.json",
             R"({"status":"confirmed","extra":[1],"min":"0.2","version":"2.0.0"})");
  EXPECT_EQ(store::read_meta(dir), (Meta{"2.0.0", "0.2", Status::Confirmed}));
}

TEST_F(Store, AnUnreadableMetaReadsAsNothing) {
  const fs::path dir = data / "c";
  fs::create_directories(dir);
  EXPECT_EQ(store::read_meta(dir), std::nullopt) << "missing file";
  // From text that is not JSON, through a wrong shape and missing keys, to wrong types and unknown
  // status words. Case counts: Staged fails where staged is read.
  for (const char* text : {
           "",
           "{",
           "not json",
           R"(["1.4.0", "0.1.0", "staged"])",
           R"({"version": "1.4.0", "min": "0.1.0"})",
           R"({"version": "1.4.0", "status": "staged"})",
           R"({"min": "0.1.0", "status": "staged"})",
           R"({"version": 140, "min": "0.1.0", "status": "staged"})",
           R"({"version": "1.4.0", "min": null, "status": "staged"})",
           R"({"version": "1.4.0", "min": "0.1.0", "status": "Staged"})",
           R"({"version": "1.4.0", "min": "0.1.0", "status": "running"})",
       }) {
    write_text(dir / "meta.json", text);
    EXPECT_EQ(store::read_meta(dir), std::nullopt) << text;
  }
  // The file has to go first, because a folder can't be created under a name that a file holds.
  fs::remove(dir / "meta.json");
  fs::create_directory(dir / "meta.json");
  EXPECT_EQ(store::read_meta(dir), std::nullopt) << "a folder named meta.json";
}

TEST_F(Store, WriteMetaReportsTheSystemError) {
  // write_meta does not create the component's folder; the caller must have done so.
  auto written = store::write_meta(data / "missing", Meta{"1.0.0", "0.1.0", Status::Staged});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write meta: No such file or directory (os error 2)");
}

TEST_F(Store, SetStatusChangesOnlyTheStatus) {
  const fs::path dir = add(kEngine, "1.4.0", "0.1.0", Status::Staged);
  write_text(dir / "meta.json",
             R"({"version":"1.4.0","min":"0.1.0","status":"staged","note":"x"})");
  ASSERT_TRUE(store::set_status(data, kEngine, "1.4.0", Status::Confirmed));
  EXPECT_EQ(store::read_meta(dir), (Meta{"1.4.0", "0.1.0", Status::Confirmed}));

  auto missing = store::set_status(data, kEngine, "1.5.0", Status::Bad);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "engine 1.5.0 is not staged");
  EXPECT_EQ(store::set_status(data, kWeb, "1.4.0", Status::Bad).error(),
            "web 1.4.0 is not staged");
}

TEST_F(Store, SafeFolderNames) {
  // The last name has 32 characters and is accepted; the list below refuses one of 33.
  for (const char* name : {"1.4.0", "v2.0.0-beta.3+build.7", "a", "12345678901234567890123456789012"})
    EXPECT_TRUE(store::is_safe_folder_name(name)) << name;
  // One or two dots consist of accepted characters but mean the folder itself and its parent, so
  // they need a rule of their own.
  for (const char* name : {"", ".", "..", "1.4/0", "1.4\\0", "C:1", "1 4", "1.4.0\n", "1_4",
                           "123456789012345678901234567890123", "\xc3\xa9"})
    EXPECT_FALSE(store::is_safe_folder_name(name)) << name;
}

TEST_F(Store, ListingSkipsFoldersWithoutARecordAndStagingFolders) {
  EXPECT_TRUE(store::list_components(data, kEngine).empty()) << "no store yet";
  // Added newest first, so the ascending order expected below can't come from the order of
  // creation.
  add(kEngine, "2.0.0", "0.1.0", Status::Confirmed);
  add(kEngine, "1.0.0", "0.1.0", Status::Bad);
  fs::create_directories(store::layer_dir(data, kEngine) / "3.0.0");  // no meta.json
  add(kEngine, "4.0.0", "0.1.0", Status::Staged, ".tmp-4.0.0-77");      // not placed yet
  write_text(store::layer_dir(data, kEngine) / "stray-file", "x");

  auto listed = store::list_components(data, kEngine);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].meta.version, "1.0.0");
  EXPECT_EQ(listed[0].dir, store::component_dir(data, kEngine, "1.0.0"));
  EXPECT_EQ(listed[1].meta.version, "2.0.0");
  EXPECT_TRUE(store::list_components(data, kWeb).empty());
}

TEST_F(Store, AComponentCountsAsInstalledWithItsRecordAndPayloadFile) {
  const fs::path dir = add(kWeb, "1.4.0", "0.1.0", Status::Bad);
  EXPECT_TRUE(store::component_installed(data, kWeb, "1.4.0")) << "whatever its status";
  EXPECT_FALSE(store::component_installed(data, kEngine, "1.4.0"));
  fs::remove(dir / "index.html");
  // A folder with the payload's name shows that existing is not enough: the payload must be a
  // file.
  fs::create_directory(dir / "index.html");
  EXPECT_FALSE(store::component_installed(data, kWeb, "1.4.0")) << "payload is a folder";
  // The payload is put back so that the missing record alone explains the last refusal.
  fs::remove(dir / "index.html");
  write_text(dir / "index.html", "x");
  fs::remove(dir / "meta.json");
  EXPECT_FALSE(store::component_installed(data, kWeb, "1.4.0")) << "no record";
}

TEST_F(Store, TheStagingFolderIsASiblingNamedForVersionAndProcess) {
  // Lying beside the final folder, it can be moved into place with a single rename on the same
  // file system. The process number keeps apart two processes that stage the same version.
  const auto staging = store::staging_dir(data, kWeb, "1.4.0");
  EXPECT_EQ(staging.parent_path(), store::layer_dir(data, kWeb));
  EXPECT_EQ(staging.filename().string(), ".tmp-1.4.0-" + std::to_string(getpid()));
  EXPECT_EQ(store::component_dir(data, kEngine, "1.4.0"), data / "components" / "engine" / "1.4.0");
}

TEST_F(Store, OnlyConfirmedNewerFitEnginesRun) {
  EXPECT_EQ(version_of(store::select_active(data, {}).engine), "resource") << "empty store";

  add(kEngine, "0.1.5", "0.1.0", Status::Confirmed);  // not newer than the shell
  add(kEngine, "0.1.4", "0.1.0", Status::Confirmed);
  EXPECT_EQ(version_of(store::select_active(data, {}).engine), "resource");

  add(kEngine, "1.0.0", "0.1.0", Status::Confirmed);
  // Its minimum equals the shell version, so meeting the minimum exactly is enough.
  add(kEngine, "1.10.0", "0.1.5", Status::Confirmed);  // numeric order: 1.10 > 1.9
  add(kEngine, "1.9.0", "0.1.0", Status::Confirmed);
  EXPECT_EQ(version_of(store::select_active(data, {}).engine), "1.10.0");

  // Each engine added from here on is numbered above 1.10.0 and is held back: 3.0.0 is bad, 4.0.0
  // asks for 0.2.0 while the shell is 0.1.5, 5.0.0 has an empty minimum, 6.0.0 loses its payload
  // and 7.0.0 is staged. Were one of these checks dropped, a higher version would win below.
  add(kEngine, "3.0.0", "0.1.0", Status::Bad);
  add(kEngine, "4.0.0", "0.2.0", Status::Confirmed);  // needs a newer shell
  add(kEngine, "5.0.0", "", Status::Confirmed);       // a minimum that does not parse
  add(kEngine, "6.0.0", "0.1.0", Status::Confirmed, "no-payload");
  fs::remove(store::layer_dir(data, kEngine) / "no-payload" / "vorel-engine");
  add(kEngine, "7.0.0", "0.1.0", Status::Staged);
  EXPECT_EQ(version_of(store::select_active(data, {}).engine), "1.10.0");

  // A staged engine runs only while it is admitted (during a hot patch).
  EXPECT_EQ(version_of(store::select_active(data, {{kEngine, "7.0.0"}}).engine), "7.0.0");
  // Admission goes by layer and version together, so admitting web 7.0.0 does nothing for the
  // engine of that number.
  EXPECT_EQ(version_of(store::select_active(data, {{kWeb, "7.0.0"}}).engine), "1.10.0");
  EXPECT_EQ(version_of(store::select_active(data, {{kEngine, "3.0.0"}}).engine), "1.10.0")
      << "a bad engine never runs, admitted or not";
}

TEST_F(Store, BetweenEqualVersionsTheLaterFolderWins) {
  // A missing part counts as zero, so 1.2 and 1.2.0 are equal and the version can't settle the
  // choice.
  add(kEngine, "1.2", "0.1.0", Status::Confirmed);
  add(kEngine, "1.2.0", "0.1.0", Status::Confirmed);
  const auto active = store::select_active(data, {});
  ASSERT_TRUE(active.engine);
  EXPECT_EQ(active.engine->dir, store::component_dir(data, kEngine, "1.2.0"));
}

TEST_F(Store, TheWebInterfaceMustSuitTheActiveEngine) {
  add(kWeb, "2.0.0", "1.0.0", Status::Confirmed);
  add(kWeb, "1.5.0", "0.1.0", Status::Confirmed);
  // With the resource engine (0.1.5) only the web interface that asks for 0.1 fits.
  auto active = store::select_active(data, {});
  EXPECT_EQ(version_of(active.engine), "resource");
  EXPECT_EQ(version_of(active.web), "1.5.0");
  // Shell, engine and web, in that order. With no engine from the store, the engine's version is
  // given as the shell's, 0.1.5.
  EXPECT_EQ(store::installed_versions(data), (store::InstalledVersions{"0.1.5", "0.1.5", "1.5.0"}));

  // Adding an engine alone also moves the web choice: web 2.0.0 asks for 1.0.0, which the new
  // engine meets. The web interface is thus judged against the chosen engine, not the shell.
  add(kEngine, "1.0.0", "0.1.0", Status::Confirmed);
  active = store::select_active(data, {});
  EXPECT_EQ(version_of(active.engine), "1.0.0");
  EXPECT_EQ(version_of(active.web), "2.0.0");
  EXPECT_EQ(store::installed_versions(data), (store::InstalledVersions{"0.1.5", "1.0.0", "2.0.0"}));

  // A staged engine that is admitted also counts for the web interface's minimum.
  add(kWeb, "3.0.0", "2.0.0", Status::Staged);
  add(kEngine, "2.0.0", "0.1.0", Status::Staged);
  active = store::select_active(data, {{kEngine, "2.0.0"}, {kWeb, "3.0.0"}});
  EXPECT_EQ(version_of(active.engine), "2.0.0");
  EXPECT_EQ(version_of(active.web), "3.0.0");
  active = store::select_active(data, {{kWeb, "3.0.0"}});
  EXPECT_EQ(version_of(active.web), "2.0.0") << "3.0.0 needs engine 2.0.0, which is not admitted";
}

TEST_F(Store, EnginePathsFollowTheActiveComponents) {
  const fs::path resources = temp / "resources";
  using vorel::engine::EnginePaths;
  using vorel::engine::engine_paths;
  // The resources folder is not created in this test, so its paths are returned without having to
  // exist.
  EXPECT_EQ(engine_paths(resources, store::select_active(data, {})),
            (EnginePaths{resources / "vorel-engine", resources / "web"}));

  const fs::path web = add(kWeb, "1.5.0", "0.1.0", Status::Confirmed);
  EXPECT_EQ(engine_paths(resources, store::select_active(data, {})),
            (EnginePaths{resources / "vorel-engine", web}));

  const fs::path engine = add(kEngine, "1.0.0", "0.1.0", Status::Confirmed);
  EXPECT_EQ(engine_paths(resources, store::select_active(data, {})),
            (EnginePaths{engine / "vorel-engine", web}));

  ASSERT_TRUE(store::set_status(data, kWeb, "1.5.0", Status::Bad));
  EXPECT_EQ(engine_paths(resources, store::select_active(data, {})),
            (EnginePaths{engine / "vorel-engine", resources / "web"}));
}

TEST_F(Store, PruningKeepsStagedAndTheThreeNewestConfirmed) {
  for (const char* version : {"1.0.0", "2.0.0", "3.0.0", "4.0.0", "5.0.0"})
    add(kEngine, version, "0.1.0", Status::Confirmed);
  // The highest number of all, yet removed for being bad; it takes none of the three places.
  add(kEngine, "6.0.0", "0.1.0", Status::Bad);
  add(kEngine, "0.9.0", "0.1.0", Status::Staged);
  add(kEngine, "0.1.5", "0.1.0", Status::Confirmed);  // not newer than the shell
  add(kEngine, "x.y", "0.1.0", Status::Confirmed);    // not a version
  // It has neither a record nor a staging name and is left alone, unlike the staging folder below,
  // which goes with its contents.
  fs::create_directories(store::layer_dir(data, kEngine) / "no-record");
  fs::create_directories(store::layer_dir(data, kEngine) / ".tmp-7.0.0-42" / "half");
  add(kWeb, "1.0.0", "0.1.0", Status::Bad);
  add(kWeb, "2.0.0", "0.1.0", Status::Confirmed);
  fs::create_directories(store::layer_dir(data, kWeb) / ".tmp-3.0.0-42");

  store::prune_components(data);
  EXPECT_EQ(folders(kEngine), (std::vector<std::string>{"0.9.0", "3.0.0", "4.0.0", "5.0.0", "no-record"}));
  EXPECT_EQ(folders(kWeb), (std::vector<std::string>{"2.0.0"}));

  store::prune_components(temp / "no-data-folder");  // nothing there: nothing happens
}

}  // namespace
