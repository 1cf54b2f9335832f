// The download name rule, and reserving names in a real folder.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/downloads_dir.h"
#include "platform/new_file.h"
#include "shell/page/download_name.h"
#include "test_support.h"

namespace vorel::shell {
namespace {

TEST(DownloadName, NumbersBeforeTheExtension) {
  struct Case {
    const char* name;
    const char* second;
  };
  const Case cases[] = {
      {"report.pdf", "report (2).pdf"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"README", "README (2)"},
      {".bashrc", ".bashrc (2)"},  // a leading dot does not start an extension
      {"..", ".. (2)"},
      {"a.", "a (2)."},
      {"...", ".. (2)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, 2), c.second) << c.name;
  EXPECT_EQ(numbered_name("report.pdf", 13), "report (13).pdf");
}

TEST(DownloadName, SuggestionsBecomeNamesInTheFolder) {
  EXPECT_EQ(download_file_name(""), "download");
  EXPECT_EQ(download_file_name("photo.png"), "photo.png");
  EXPECT_EQ(download_file_name("../../.bashrc"), ".._.._.bashrc");
  EXPECT_EQ(download_file_name(std::string("a\0b", 3)), "a_b");
}

TEST(DownloadName, WalksToTheFirstFreeNameAndStopsAtOtherErrors) {
  std::set<std::string> taken = {"/d/report.pdf", "/d/report (2).pdf"};
  auto reserve = [&](const std::filesystem::path& p) -> std::expected<bool, std::string> {
    return taken.insert(p.string()).second;
  };
  EXPECT_EQ(reserve_download_path("/d", "report.pdf", reserve), std::filesystem::path("/d/report (3).pdf"));
  EXPECT_EQ(reserve_download_path("/d", "other.txt", reserve), std::filesystem::path("/d/other.txt"));

  auto refuse = [](const std::filesystem::path&) -> std::expected<bool, std::string> {
    return std::unexpected("Permission denied (os error 13)");
  };
  auto failed = reserve_download_path("/d", "x.txt", refuse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot create /d/x.txt: Permission denied (os error 13)");
}

// Two downloads of report.pdf into a folder that holds one already, at the same moment:
// each gets a name of its own and the existing file is untouched.
TEST(DownloadName, RacingReservationsInARealFolderNeverShareAName) {
  test::TempDir dir;
  test::write_text(dir / "report.pdf", "original");
  std::vector<std::filesystem::path> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = *reserve_download_path(dir.path(), "report.pdf", platform::create_new_file); });
  for (auto& t : threads) t.join();
  std::set<std::filesystem::path> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  for (unsigned n = 2; n <= 9; ++n)
    EXPECT_TRUE(distinct.contains(dir.path() / ("report (" + std::to_string(n) + ").pdf"))) << n;
  EXPECT_EQ(test::read_text(dir / "report.pdf"), "original");
}

TEST(CreateNewFile, TakesOnlyAFreeName) {
  test::TempDir dir;
  EXPECT_EQ(platform::create_new_file(dir / "a"), true);
  EXPECT_EQ(platform::create_new_file(dir / "a"), false);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(platform::create_new_file(dir / "folder"), false);
  auto missing = platform::create_new_file(dir / "no" / "such");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(DownloadsFolder, ReadsTheUserDirsEntry) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    const char* text;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       "/home/ann/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ann"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ann/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=relative\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::xdg_download_dir(c.text, home), c.expected) << c.text;
}

}  // namespace
}  // namespace vorel::shell
