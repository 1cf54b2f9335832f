// Reading and replacing AI apps' configuration files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "mcp_install/config_edit.h"
#include "platform/os_error.h"
#include "test_support.h"

namespace vorel::mcp_install {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

std::string temp_name(const fs::path& file) {
  return file.string() + ".vorel-tmp" + std::to_string(getpid());
}

ino_t inode(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return info.st_ino;
}

TEST(ConfigFiles, ReadingGivesTheTextOrSaysWhyNot) {
  TempDir dir;
  const auto file = dir.path() / "mcp.json";
  EXPECT_EQ(read_config_text(file), "");
  EXPECT_EQ(read_config_text(dir.path() / "missing" / "mcp.json"), "");

  write_text(file, "\xEF\xBB\xBF{\"a\": \"\xC3\xA9\"}");
  EXPECT_EQ(read_config_text(file), "\xEF\xBB\xBF{\"a\": \"\xC3\xA9\"}");

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"not UTF-8", [](const fs::path& f) { write_text(f, "{\"a\": \"\xE9\"}"); },
       "Can't read mcp.json: the file is not valid UTF-8"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); },
       "Can't read mcp.json: " + platform::os_error_text(EISDIR)},
      // Unreadable even for root: a link that leads to itself.
      {"a link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       "Can't read mcp.json: " + platform::os_error_text(ELOOP)},
  };
  for (const auto& c : cases) {
    TempDir case_dir;
    c.make(case_dir.path() / "mcp.json");
    auto read = read_config_text(case_dir.path() / "mcp.json");
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.expected) << c.name;
  }
}

TEST(ConfigFiles, WritingCreatesTheFolderAndMakesNoBackupOfNothing) {
  TempDir home;
  const auto file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
  ASSERT_TRUE(write_config(file, "", "{}\n"));
  EXPECT_EQ(read_text(file), "{}\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), {}),
            std::vector<fs::path>{file});
}

TEST(ConfigFiles, BackupKeepsTheFirstOriginalAndPermissionsStay) {
  TempDir dir;
  const auto file = dir.path() / "config.toml";
  const auto backup = dir.path() / "config.toml.vorel-bak";
  write_text(file, "original\n");
  fs::permissions(file, fs::perms(0640));

  ASSERT_TRUE(write_config(file, "original\n", "first\n"));
  ASSERT_TRUE(write_config(file, "first\n", "second\n"));
  EXPECT_EQ(read_text(file), "second\n");
  EXPECT_EQ(read_text(backup), "original\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

  // Equal texts: nothing is written at all.
  const auto before = inode(file);
  ASSERT_TRUE(write_config(file, "second\n", "second\n"));
  EXPECT_EQ(inode(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// Every step that can fail leaves the file exactly as it was, and no stray files.
TEST(ConfigFiles, FailedWritesLeaveTheFileUntouched) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> obstruct;
    bool backup_made;  // the backup comes before the temporary file
  };
  const std::vector<Case> cases{
      {"temporary file", [](const fs::path& f) { fs::create_directory(temp_name(f)); }, true},
      {"backup", [](const fs::path& f) { fs::create_directory(temp_name(f.string() + ".vorel-bak")); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "mcp.json";
    write_text(file, "{\"keep\": true}");
    c.obstruct(file);
    auto written = write_config(file, "{\"keep\": true}", "{}\n");
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(written.error().starts_with("Can't write mcp.json: ")) << written.error();
    EXPECT_TRUE(written.error().ends_with(")")) << written.error();
    EXPECT_EQ(read_text(file), "{\"keep\": true}") << c.name;
    EXPECT_EQ(fs::exists(file.string() + ".vorel-bak"), c.backup_made) << c.name;
    if (c.backup_made) {
      EXPECT_EQ(read_text(file.string() + ".vorel-bak"), "{\"keep\": true}");
    }
    // Nothing else is left behind (the obstruction sits at one of our temporary names).
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "mcp.json" || name == "mcp.json.vorel-bak" || fs::is_directory(entry.path()))
          << c.name << ": " << name;
    }
  }

  TempDir dir;
  write_text(dir.path() / "file", "");
  auto folder = write_config(dir.path() / "file" / "mcp.json", "", "{}\n");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Can't write mcp.json: ")) << folder.error();
  EXPECT_TRUE(folder.error().ends_with(")")) << folder.error();
}

// Every path under the folder, links included as links, with what each link holds.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    found[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                  : entry.is_regular_file() ? read_text(entry.path())
                                            : "/";
  }
  return found;
}

// Dotfile managers keep configuration files as links into a folder of their own. An edit
// replaces the file at the end of the links, through a new file renamed over it, and leaves
// every link as it was; the backup sits beside the path the app uses.
TEST(ConfigFiles, WritingThroughLinksReplacesTheirTargetAndKeepsTheLinks) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // where, relative to the root: what it holds
  };
  const std::string target = "dotfiles/cursor/mcp.json";
  const std::vector<Case> cases{
      {"absolute", {{"home/.cursor/mcp.json", "<root>/" + target}}},
      {"relative", {{"home/.cursor/mcp.json", "../../" + target}}},
      {"chain", {{"home/.cursor/mcp.json", "../stow/mcp.json"}, {"home/stow/mcp.json", "../../" + target}}},
  };
  for (const auto& c : cases) {
    TempDir root;
    const auto file = root.path() / "home" / ".cursor" / "mcp.json";
    fs::create_directories(root.path() / "dotfiles" / "cursor");
    write_text(root.path() / target, "old\n");
    fs::permissions(root.path() / target, fs::perms(0640));
    const auto target_inode = inode(root.path() / target);
    for (auto [where, holds] : c.links) {
      if (holds.starts_with("<root>")) holds.replace(0, 6, root.path().string());
      fs::create_directories((root.path() / where).parent_path());
      fs::create_symlink(holds, root.path() / where);
    }
    auto expected = listing(root.path());

    ASSERT_TRUE(write_config(file, "old\n", "new\n")) << c.name;
    EXPECT_NE(inode(root.path() / target), target_inode) << c.name;  // renamed over, not rewritten
    ASSERT_TRUE(write_config(file, "new\n", "newer\n")) << c.name;
    EXPECT_EQ(read_config_text(file), "newer\n") << c.name;
    expected[target] = "newer\n";
    expected["home/.cursor/mcp.json.vorel-bak"] = "old\n";  // a plain copy, not a link
    EXPECT_EQ(listing(root.path()), expected) << c.name;
    EXPECT_EQ(fs::status(root.path() / target).permissions(), fs::perms(0640)) << c.name;
  }
}

// A link that leads nowhere is refused rather than replaced by a file, and nothing is made
// where it points.
TEST(ConfigFiles, LinksThatLeadNowhereAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // in the folder: name, what it holds
    std::string cause;  // "<dir>" stands for the folder
  };
  std::vector<std::pair<std::string, std::string>> long_chain{{"mcp.json", "l1"}};
  for (int i = 1; i <= 40; ++i) long_chain.emplace_back("l" + std::to_string(i), "l" + std::to_string(i + 1));
  const std::vector<Case> cases{
      {"missing file", {{"mcp.json", "gone.json"}}, "the link leads to <dir>/gone.json, which does not exist"},
      {"missing folder", {{"mcp.json", "<dir>/gone/mcp.json"}},
       "the link leads to <dir>/gone/mcp.json, which does not exist"},
      {"missing at the end of a chain", {{"mcp.json", "a"}, {"a", "b"}},
       "the link leads to <dir>/b, which does not exist"},
      {"loop", {{"mcp.json", "a"}, {"a", "mcp.json"}}, platform::os_error_text(ELOOP)},
      {"41 links", long_chain, platform::os_error_text(ELOOP)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto in_dir = [&](std::string text) {
      if (auto at = text.find("<dir>"); at != std::string::npos) text.replace(at, 5, dir.path().string());
      return text;
    };
    for (const auto& [name, holds] : c.links) fs::create_symlink(in_dir(holds), dir.path() / name);
    const auto before = listing(dir.path());
    const auto file = dir.path() / "mcp.json";

    auto written = write_config(file, "", "{}\n");
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error(), "Can't write mcp.json: " + in_dir(c.cause)) << c.name;
    auto read = read_config_text(file);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), "Can't read mcp.json: " + in_dir(c.cause)) << c.name;
    EXPECT_EQ(listing(dir.path()), before) << c.name;
  }

  // The last link of a chain as long as the system follows itself still leads to the file.
  TempDir dir;
  for (int i = 1; i < 40; ++i) fs::create_symlink("l" + std::to_string(i + 1), dir.path() / ("l" + std::to_string(i)));
  fs::create_symlink("l1", dir.path() / "mcp.json");
  write_text(dir.path() / "l40", "old\n");
  ASSERT_TRUE(write_config(dir.path() / "mcp.json", "old\n", "new\n"));
  EXPECT_EQ(read_text(dir.path() / "l40"), "new\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "l39"));
}

}  // namespace
}  // namespace vorel::mcp_install
