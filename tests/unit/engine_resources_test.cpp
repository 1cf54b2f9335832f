/*
 * Checks where the program looks for its resources folder and which paths it derives from it. The
 * rules run on made-up inputs, with the environment value, the program's path and the folder check
 * all passed in, so no case depends on the machine. A separate test goes through the real
 * environment and the running program's own path.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/resources.h"
#include "test_support.h"

namespace {

using vorel::engine::resolve_resources_dir;
namespace fs = std::filesystem;

// An `env` without a value is an unset variable, which an empty one is treated like; an `exe`
// without a value is a program whose path could not be found.
struct ResourcesCase {
  const char* name;
  std::optional<std::string> env;
  std::optional<fs::path> exe;
  std::set<fs::path> folders;  // what the folder check finds
  fs::path expected;
};

TEST(ResourcesDir, FollowsItsRulesInOrder) {
  // Several rows match more than one rule, and these fix the order. The variable wins over a
  // folder that exists, and a bundle's Contents/Resources wins over a "resources" folder beside
  // the program. That folder in turn wins over the bin layout: /opt/vorel/bin/vorel uses its
  // neighbour, while /usr/bin/vorel, with none, goes to /usr/lib/vorel/resources.
  const ResourcesCase cases[] = {
      {"variable wins, unchanged", "rel/res//", "/opt/vorel/bin/vorel", {"/opt/vorel/bin/resources"}, "rel/res//"},
      {"empty variable is ignored", "", "/opt/app/vorel", {}, "/opt/app/resources"},
      {"bundle layout", std::nullopt, "/Apps/Vorel.app/Contents/MacOS/vorel",
       {"/Apps/Vorel.app/Contents/MacOS/resources"}, "/Apps/Vorel.app/Contents/Resources"},
      {"MacOS outside Contents", std::nullopt, "/x/Other/MacOS/vorel", {}, "/x/Other/MacOS/resources"},
      {"resources folder beside the program", std::nullopt, "/opt/vorel/bin/vorel",
       {"/opt/vorel/bin/resources"}, "/opt/vorel/bin/resources"},
      {"installed bin layout", std::nullopt, "/usr/bin/vorel", {}, "/usr/lib/vorel/resources"},
      {"plain folder, resources missing", std::nullopt, "/home/u/vorel/vorel", {}, "/home/u/vorel/resources"},
      {"unknown program", std::nullopt, std::nullopt, {}, "./resources"},
      {"program without a folder", std::nullopt, "vorel", {}, "./resources"},
  };
  for (const auto& c : cases) {
    auto found = resolve_resources_dir(
        c.env, c.exe, [&](const fs::path& folder) { return c.folders.contains(folder); });
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST(ResourcesDir, RealLookupHonoursTheVariable) {
  vorel::test::TempDir dir;
  setenv("VOREL_RESOURCES", dir.path().c_str(), 1);
  EXPECT_EQ(vorel::engine::resources_dir(), dir.path());
  // The variable has to go before the second lookup, or it would win again.
  unsetenv("VOREL_RESOURCES");
  // The test program has no resources folder beside it and is not in a bin folder.
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(vorel::engine::resources_dir(), exe.parent_path() / "resources");
}

TEST(EnginePaths, ShippedCopiesInTheResourcesFolder) {
  auto paths = vorel::engine::engine_paths("/opt/res");
  EXPECT_EQ(paths.engine_exe, fs::path("/opt/res/vorel-engine"));
  EXPECT_EQ(paths.web_dir, fs::path("/opt/res/web"));
}

}  // namespace
