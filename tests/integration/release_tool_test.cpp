// vorel-release, run as its users run it; its outputs checked by the shell's own code and by
// the zstd and sha256sum command-line tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <random>

#include "ota/manifest/pinned_keys.h"
#include "test_support.h"

namespace manifest = vorel::ota::manifest;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;

namespace {

const std::string kTool = VOREL_TEST_RELEASE_TOOL;

vorel::test::ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), kTool);
  return run_process(args);
}

using vorel::test::on_path;

constexpr std::string_view kManifest =
    R"({"version":"2.0.0","asset":"linux-x64","web":{"version":"2.0.0","url":"https://u/w","sha256":"ab","minEngine":"1"}})";

}  // namespace

// The files build on one another: keygen's printed line becomes keys.txt, the secret key signs
// manifest.json into envelope.json, and verify needs both results. That is why the steps between
// are ASSERTs: after a failure there, the later checks would only report missing files.
TEST(ReleaseTool, KeygenSignVerify) {
  TempDir dir;
  auto secret = (dir / "release.key").string();
  auto made = tool({"keygen", secret, "primary"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat info{};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries and leaves the permissions: 0600
  // is read and write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The printed line is a pinned-keys line as it stands.
  ASSERT_TRUE(made.out.starts_with("primary "));
  auto keys = manifest::parse_pinned_keys("# Ed25519 release public keys in hexadecimal\n" + made.out);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  write_text(dir / "keys.txt", "# Ed25519 release public keys in hexadecimal\n" + made.out);

  // A secret key is never overwritten.
  std::string before = read_text(secret);
  auto again = tool({"keygen", secret});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(read_text(secret), before);

  write_text(dir / "manifest.json", std::string(kManifest));
  auto signed_ = tool({"sign", secret, (dir / "manifest.json").string(), (dir / "envelope.json").string()});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  auto verified = tool({"verify", (dir / "envelope.json").string(), (dir / "keys.txt").string()});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "verified: release 2.0.0 for linux-x64\n  web 2.0.0\n");

  // Not one of the keys built into the tool (the development keys).
  auto foreign = tool({"verify", (dir / "envelope.json").string()});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("signature does not verify"), std::string::npos) << foreign.err;

  // Standard output works as well, and a development key verifies against the built-in keys.
  auto to_stdout = tool({"sign", (vorel::test::source_dir() / "tests/fixtures/keys/primary.key").string(),
                         (dir / "manifest.json").string()});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  write_text(dir / "dev-envelope.json", to_stdout.out);
  EXPECT_EQ(tool({"verify", (dir / "dev-envelope.json").string()}).status, 0);
  std::string tampered = to_stdout.out;
  // replace throws when find gives npos, so this step needs the version to stand readable in the
  // envelope. Five characters take the place of five, so only the content changes and the length
  // stays the same.
  tampered.replace(tampered.find("2.0.0"), 5, "2.0.1");
  write_text(dir / "tampered.json", tampered);
  auto refused = tool({"verify", (dir / "tampered.json").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("signature does not verify"), std::string::npos);
}

TEST(ReleaseTool, RefusesToSignWhatShellsWouldRefuse) {
  TempDir dir;
  write_text(dir / "manifest.json", R"({"version":"2.0.0"})");
  auto result = tool({"sign", (vorel::test::source_dir() / "tests/fixtures/keys/primary.key").string(),
                      (dir / "manifest.json").string(), (dir / "envelope.json").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("manifest: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("'asset'"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "envelope.json"));
}

TEST(ReleaseTool, DigestMatchesSha256sum) {
  TempDir dir;
  write_text(dir / "a", "some payload");
  write_text(dir / "b", "");
  auto ours = tool({"digest", (dir / "a").string(), (dir / "b").string()});
  auto theirs = run_process({on_path("sha256sum"), (dir / "a").string(), (dir / "b").string()});
  ASSERT_EQ(ours.status, 0) << ours.err;
  // sha256sum prints the path beside each digest, so both tools must be given the same path
  // strings for their outputs to match byte for byte. The empty file covers a digest over no data.
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_EQ(tool({"digest", (dir / "missing").string()}).status, 1);
}

TEST(ReleaseTool, PatchesApplyWithTheZstdTool) {
  TempDir dir;
  std::mt19937 generator(7);
  // Random bytes hardly compress by themselves, so the size limit below cannot be met by plain
  // compression. The seed is fixed and mt19937's sequence is set by the C++ standard, so each run
  // works on the same bytes.
  std::string old_file(400000, '\0');
  for (auto& byte : old_file) byte = static_cast<char>(generator() & 0xff);
  // The new file is 6 + 300000 + 4 + 50000 = 350010 bytes, of which only ten are new. The second
  // copied stretch begins earlier in the old file than the first, so the patch must also be able
  // to refer backwards.
  std::string new_file = "header" + old_file.substr(1000, 300000) + "tail" + old_file.substr(0, 50000);
  write_text(dir / "old", old_file);
  write_text(dir / "new", new_file);
  auto made = tool({"patch", (dir / "old").string(), (dir / "new").string(), (dir / "p.zst").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // The patch is small because it copies from the old file.
  EXPECT_LT(std::filesystem::file_size(dir / "p.zst"), 10000u);
  auto applied = run_process({on_path("zstd"), "-d", "-q", "--patch-from=" + (dir / "old").string(),
                              (dir / "p.zst").string(), "-o", (dir / "out").string()});
  ASSERT_EQ(applied.status, 0) << applied.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary strings of 350 kB, as
  // EXPECT_EQ would.
  EXPECT_TRUE(read_text(dir / "out") == new_file);
}

TEST(ReleaseTool, UsageErrors) {
  EXPECT_EQ(tool({}).status, 2);
  EXPECT_EQ(tool({"publish"}).status, 2);
  EXPECT_EQ(tool({"sign", "only-one"}).status, 2);
  // A level out of range exits with 1, unlike the command lines above, which exit with 2. The
  // message is searched for the option's name because the operands are files that this test never
  // made, and a complaint about those must not pass for the right one.
  auto level = tool({"patch", "--level", "99", "a", "b", "c"});
  EXPECT_EQ(level.status, 1);
  EXPECT_NE(level.err.find("--level"), std::string::npos);
}

// A small app folder stands in for a build: `vorel` is a script that prints its version.
// The archives are read back by tar, zstd and unzip, as users and the shell's unzip read
// them; only the shipped entries go in, each with only its execute bit.
TEST(ReleaseTool, BundlesAnAppFolderAsTheReleaseFolderAndTheAppLayer) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path app = dir / "app";
  // Builds the folder from nothing each time, so a file removed or added by one refused case
  // cannot carry over into the next. remove_all deletes a symbolic link itself and does not follow
  // it to its target.
  auto make_app = [&](const std::string& version_line) {
    fs::remove_all(app);
    fs::create_directories(app / "resources" / "web" / "editor");
    write_text(app / "vorel", "#!/bin/sh\necho '" + version_line + "'\n");
    // Mode 0740 here and 0700 for the engine, while the archive must hold 0755 for both: the
    // listing shows that the bundle sets modes by whether a file is executable and does not copy
    // them.
    fs::permissions(app / "vorel", fs::perms::owner_all | fs::perms::group_read);
    write_text(app / "libvorel-desktop.so", "module");
    write_text(app / "resources" / "vorel-engine", "engine");
    fs::permissions(app / "resources" / "vorel-engine", fs::perms::owner_all);
    write_text(app / "resources" / "web" / "index.html", "<p>hi</p>");
    write_text(app / "resources" / "web" / "editor" / "a.js", "");
    write_text(app / "vorel-release", "a publisher's tool: not shipped");
  };
  make_app("4.5.6");
  auto made = tool({"bundle", app.string(), (dir / "dist").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // 4.5.6 is not passed on the command line. The app's own output is where it comes from, so these
  // file names show that the tool ran the script.
  const fs::path tar_zst = dir / "dist" / "vorel-4.5.6-linux-x64.tar.zst";
  const fs::path zip = dir / "dist" / "vorel-4.5.6-linux-x64.zip";
  EXPECT_EQ(made.out, tar_zst.string() + "\n" + zip.string() + "\n");

  auto listed = run_process({on_path("tar"), "--zstd", "-tvf", tar_zst.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Each entry's mode and owner as tar lists them ("-rwxr-xr-x 0/0  23 <date> vorel/vorel").
  std::map<std::string, std::string> modes;
  std::istringstream lines(listed.out);
  // The mode takes characters 0 to 9 and a space follows at 10, so the search for a space from 11
  // finds the one after the owner: "-rwxr-xr-x 0/0" is characters 0 to 13. The name is what
  // follows the last space, which holds because no entry here has a space in its name.
  for (std::string line; std::getline(lines, line);)
    modes[line.substr(line.rfind(' ') + 1)] = line.substr(0, line.find(' ', 11));
  EXPECT_EQ(modes, (std::map<std::string, std::string>{
                       {"vorel/vorel", "-rwxr-xr-x 0/0"},
                       {"vorel/libvorel-desktop.so", "-rw-r--r-- 0/0"},
                       {"vorel/resources/", "drwxr-xr-x 0/0"},
                       {"vorel/resources/vorel-engine", "-rwxr-xr-x 0/0"},
                       {"vorel/resources/web/", "drwxr-xr-x 0/0"},
                       {"vorel/resources/web/editor/", "drwxr-xr-x 0/0"},
                       {"vorel/resources/web/editor/a.js", "-rw-r--r-- 0/0"},
                       {"vorel/resources/web/index.html", "-rw-r--r-- 0/0"}}))
      << listed.out;
  auto unpacked = run_process({on_path("tar"), "--zstd", "-xf", tar_zst.string(), "-C", dir.path().string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(read_text(dir / "vorel" / "resources" / "web" / "index.html"), "<p>hi</p>");
  EXPECT_EQ(run_process({(dir / "vorel" / "vorel").string()}).out, "4.5.6\n");
  EXPECT_EQ(fs::status(dir / "vorel" / "libvorel-desktop.so").permissions() & fs::perms::owner_exec, fs::perms::none);

  // -Z1 lists bare names in the order stored, so this also fixes the order: a folder comes before
  // what it holds. Unlike the tar archive, the zip has no leading vorel/ folder.
  auto names = run_process({on_path("unzip"), "-Z1", zip.string()});
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out,
            "vorel\nlibvorel-desktop.so\nresources/\nresources/vorel-engine\nresources/web/\n"
            "resources/web/editor/\nresources/web/editor/a.js\nresources/web/index.html\n");
  auto tested = run_process({on_path("unzip"), "-tq", zip.string()});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

  // Folders that are no release: each is refused with its reason, and nothing is written.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"no engine", [&] { fs::remove(app / "resources" / "vorel-engine"); },
       (app / "resources" / "vorel-engine").string() + " is missing"},
      {"a link", [&] { fs::create_symlink("/etc/passwd", app / "resources" / "web" / "passwd"); },
       (app / "resources" / "web" / "passwd").string() + " is neither a file nor a folder"},
      {"no version", [&] { make_app("not a version"); }, "--version did not print a version"},
      {"a name that is not UTF-8", [&] { write_text(app / "resources" / "web" / "caf\xe9.js", ""); },
       "the name is not UTF-8"},
  };
  for (const auto& c : cases) {
    // The rebuild comes before spoil, so each case differs from a good app in one way. For "no
    // version", spoil calls make_app a second time, and the script then prints text that is not a
    // version.
    make_app("4.5.7");
    c.spoil();
    auto refused = tool({"bundle", app.string(), (dir / "refused").string()});
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_NE(refused.err.find(c.error), std::string::npos) << c.name << ": " << refused.err;
    EXPECT_FALSE(fs::exists(dir / "refused" / "vorel-4.5.7-linux-x64.zip")) << c.name;
  }
}
