// The real `vorel` dies of a crash: it leaves a report in the data folder, and its next start
// announces it to the page once, at the page's hello.
#include "desktop_fixture.h"

#include <csignal>

#include "platform/crash_report.h"

namespace vorel::e2e {
namespace {

namespace fs = std::filesystem;

class ShellCrash : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "Xvfb did not start"; }

  std::unique_ptr<Background> start(const std::string& tag) {
    auto process = std::make_unique<Background>(std::vector<std::string>{test::vorel_exe().string()},
                                                home.env(display.name()), dir / (tag + ".out"), dir / (tag + ".err"));
    EXPECT_TRUE(process->started());
    return process;
  }

  std::vector<platform::CrashReportFile> shell_reports() const {
    std::vector<platform::CrashReportFile> found;
    for (auto& report : platform::list_crash_reports(crashes))
      if (report.program == "vorel") found.push_back(report);
    return found;
  }

  VirtualDisplay display;
  DesktopHome home;
  test::TempDir dir;
  fs::path crashes = home.data / "crashes";
};

TEST_F(ShellCrash, ACrashIsRecordedAndAnnouncedAtTheNextStart) {
  auto first = start("first");
  ASSERT_TRUE(wait_until([&] { return home.served(" GET / 200"); }))
      << display_report(display.name(), "first-page", first.get(), dir / "first.err");
  // The page said hello with nothing to hear of: no bookkeeping yet.
  EXPECT_FALSE(fs::exists(crashes / "seen"));
  ASSERT_EQ(kill(first->pid(), SIGSEGV), 0);
  ASSERT_TRUE(first->wait_exit(60s));
  EXPECT_EQ(first->state(), "process " + std::to_string(first->pid()) + " ended by signal 11");

  auto reports = shell_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pid, first->pid());
  const std::string text = test::read_text(reports[0].path);
  EXPECT_TRUE(text.starts_with("program: vorel\nversion: ")) << text;
  EXPECT_NE(text.find("\nsignal: SIGSEGV (11)\ntime: 20"), std::string::npos) << text;
  EXPECT_NE(text.find("\nframes:\n  #0 0x"), std::string::npos) << text;

  // The engine it started ends with it as its input closes; the next start waits for that
  // by itself (engine.users) or adopts it while it still serves.
  auto second = start("second");
  const std::string name = reports[0].path.filename().string();
  EXPECT_TRUE(wait_until([&] { return test::read_text(crashes / "seen").find(name + "\n") != std::string::npos; }))
      << "the report was not announced" << display_report(display.name(), "second-page", second.get(), dir / "second.err");
  EXPECT_FALSE(second->exit_status()) << test::read_text(dir / "second.err");
  // Still one report of the shell: the start removed nothing it had to keep.
  EXPECT_EQ(shell_reports().size(), 1u);
}

}  // namespace
}  // namespace vorel::e2e
