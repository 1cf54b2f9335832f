// Reading and replacing AI apps' configuration files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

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

}  // namespace
}  // namespace vorel::mcp_install
