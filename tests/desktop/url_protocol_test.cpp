// Registration of the vorel:// scheme with the real xdg-mime, in temporary XDG folders.
#include "shell/links/url_protocol.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "test_support.h"

namespace vorel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Started as a copy of this program under an awkward path with this variable set, the
// program registers itself and ends before any test runs: that is how the quoting of the
// Exec line meets a real path.
const bool kRegisterOnly = [] {
  if (std::getenv("VOREL_TEST_REGISTER_ONLY") == nullptr) return false;
  register_url_protocol();
  std::_Exit(0);
}();

constexpr const char* kEntry = "vorel-url-handler.desktop";

struct FileId {
  ino_t inode;
  timespec modified;
  bool operator==(const FileId& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileId file_id(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return {info.st_ino, info.st_mtim};
}

// Points the XDG folders (and xdg-mime's idea of the desktop) at a temporary folder for
// one test, and puts the variables back afterwards.
class UrlProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    set("XDG_DATA_HOME", (temp_ / "data").string());
    set("XDG_CONFIG_HOME", (temp_ / "config").string());
    set("XDG_DATA_DIRS", (temp_ / "system").string());  // nothing of the machine's own
    set("XDG_CURRENT_DESKTOP", "X-Generic");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path applications() const { return temp_ / "data" / "applications"; }
  fs::path entry() const { return applications() / kEntry; }
  fs::path mimeapps() const { return temp_ / "config" / "mimeapps.list"; }

  std::string query_default() {
    auto result =
        test::run_process({"/bin/sh", "-c", "exec xdg-mime query default x-scheme-handler/vorel"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // A plain path stands bare, as xdg-mime's own resolver needs it.
  static std::string exec_line(const fs::path& exe) { return "Exec=" + exe.string() + " %u\n"; }

  test::TempDir temp_;
  std::map<std::string, std::optional<std::string>> saved_;
  const fs::path self_ = fs::read_symlink("/proc/self/exe");
};

TEST_F(UrlProtocol, FirstStartWritesTheEntryAndMakesItTheDefault) {
  register_url_protocol();

  std::string content = test::read_text(entry());
  EXPECT_NE(content.find(exec_line(self_)), std::string::npos) << content;
  EXPECT_NE(content.find("\nMimeType=x-scheme-handler/vorel;\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nNoDisplay=true\n"), std::string::npos) << content;
  EXPECT_NE(test::read_text(mimeapps()).find("x-scheme-handler/vorel=vorel-url-handler.desktop"),
            std::string::npos);
  EXPECT_EQ(query_default(), "vorel-url-handler.desktop\n");
}

TEST_F(UrlProtocol, CurrentRegistrationIsLeftAlone) {
  register_url_protocol();
  FileId entry_before = file_id(entry());
  FileId list_before = file_id(mimeapps());

  register_url_protocol();
  EXPECT_EQ(file_id(entry()), entry_before);
  EXPECT_EQ(file_id(mimeapps()), list_before);
}

TEST_F(UrlProtocol, EntryOfAnotherInstallationIsRewritten) {
  fs::create_directories(applications());
  test::write_text(entry(),
                   "[Desktop Entry]\nType=Application\nName=Vorel\n"
                   "Exec=\"/opt/old/vorel\" %u\nNoDisplay=true\n"
                   "MimeType=x-scheme-handler/vorel;\n");
  fs::create_directories(mimeapps().parent_path());
  test::write_text(mimeapps(),
                   "[Default Applications]\nx-scheme-handler/vorel=vorel-url-handler.desktop\n");

  register_url_protocol();
  std::string content = test::read_text(entry());
  EXPECT_NE(content.find(exec_line(self_)), std::string::npos) << content;
  EXPECT_EQ(content.find("/opt/old/vorel"), std::string::npos) << content;
  EXPECT_EQ(query_default(), "vorel-url-handler.desktop\n");
}

TEST_F(UrlProtocol, SchemeTakenByAnotherHandlerIsTakenBack) {
  register_url_protocol();
  test::write_text(applications() / "other.desktop",
                   "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                   "MimeType=x-scheme-handler/vorel;\n");
  test::write_text(mimeapps(), "[Default Applications]\nx-scheme-handler/vorel=other.desktop\n");
  ASSERT_EQ(query_default(), "other.desktop\n");

  register_url_protocol();
  EXPECT_NE(test::read_text(mimeapps()).find("x-scheme-handler/vorel=vorel-url-handler.desktop"),
            std::string::npos);
  EXPECT_EQ(test::read_text(mimeapps()).find("other.desktop"), std::string::npos);
  EXPECT_EQ(query_default(), "vorel-url-handler.desktop\n");
}

// An installed copy's menu entry handles the scheme already: when it runs this executable
// it is made the default and no entry of our own is written beside it; an entry of another
// copy (or a system entry found later in the search order) does not count.
TEST_F(UrlProtocol, AnInstalledEntryThatRunsThisProgramIsUsedInsteadOfOneOfOurOwn) {
  struct Case {
    const char* name;
    std::string first_exec;   // vorel.desktop in the first system folder ("" for none)
    std::string second_exec;  // and in the second
    const char* default_entry;
  };
  const std::string mine = exec_line(self_);
  const std::string other = "Exec=/opt/other/vorel %u\n";
  const Case cases[] = {
      {"names this program", mine, "", "vorel.desktop"},
      {"names another program", other, "", kEntry},
      {"hidden behind another's", other, mine, kEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir system;
    set("XDG_DATA_DIRS", (system.path() / "first").string() + ":" + (system.path() / "second").string());
    for (const auto& [folder, exec] : {std::pair{"first", c.first_exec}, std::pair{"second", c.second_exec}}) {
      if (exec.empty()) continue;
      fs::create_directories(system.path() / folder / "applications");
      test::write_text(system.path() / folder / "applications" / "vorel.desktop",
                       "[Desktop Entry]\nType=Application\nName=Vorel\n" + exec +
                           "MimeType=x-scheme-handler/vorel;\n");
    }
    fs::remove_all(temp_ / "data");
    fs::remove_all(temp_ / "config");

    register_url_protocol();
    EXPECT_EQ(fs::exists(entry()), std::string(c.default_entry) == kEntry);
    EXPECT_EQ(query_default(), std::string(c.default_entry) + "\n");
  }
}

TEST_F(UrlProtocol, AwkwardExecutablePathIsQuotedForDesktopEntryReaders) {
  // Every character that has a meaning inside a quoted Exec argument, alone and after a
  // backslash, and a blank.
  fs::path folder = temp_ / "in \"quotes\" $HOME `cmd` back\\slash a\\$b c\\\"d e\\";
  fs::create_directories(folder);
  fs::path copy = folder / "vorel copy";
  fs::copy_file(self_, copy);
  test::RunOptions options;
  options.env["VOREL_TEST_REGISTER_ONLY"] = "1";
  auto result = test::run_process({copy.string()}, options);
  ASSERT_EQ(result.status, 0) << result.err;

  // GLib reads Exec as desktops do: the key file's escapes, then the shell-like quoting.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr))
      << test::read_text(entry());
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  ASSERT_EQ(argc, 2) << exec;
  EXPECT_EQ(argv[0], copy.string()) << exec;
  EXPECT_STREQ(argv[1], "%u");
  // Readers that hand the quoted argument to a POSIX shell get the path too: nothing in it
  // is expanded or run.
  std::string argument(exec);
  argument.resize(argument.rfind(" %u"));
  auto shell = test::run_process({"/bin/sh", "-c", "printf '%s' " + argument});
  EXPECT_EQ(shell.out, copy.string()) << exec;
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
}

TEST_F(UrlProtocol, HungToolDoesNotHoldUpTheStart) {
  fs::path bin = temp_ / "bin";
  fs::create_directories(bin);
  test::write_text(bin / "xdg-mime", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  set("PATH", bin.string() + ":" + std::getenv("PATH"));

  auto started = std::chrono::steady_clock::now();
  register_url_protocol();
  auto took = std::chrono::steady_clock::now() - started;
  // The tool gets a few seconds, never the minute it asks for; the entry is written anyway.
  EXPECT_LT(took, 30s);
  EXPECT_NE(test::read_text(entry()).find(exec_line(self_)), std::string::npos);
}

}  // namespace
}  // namespace vorel::shell
