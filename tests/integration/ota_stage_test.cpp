// Staging engine and web components from real archives: made by GNU tar, bsdtar and the zstd
// tool, and hostile ones made by tests/fixtures/make_tar.py.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ota/stage/entry.h"
#include "ota/stage/stage.h"
#include "ota/stage/unpack.h"
#include "ota/store/active.h"
#include "ota/store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vorel::ota::stage::stage_engine;
using vorel::ota::stage::stage_web;
using vorel::ota::manifest::EngineLayer;
using vorel::ota::manifest::WebLayer;
using vorel::ota::store::ComponentLayer;
using vorel::ota::store::Meta;
using vorel::ota::store::Status;
using vorel::test::read_text;
using vorel::test::TempDir;
using vorel::test::write_text;
namespace store = vorel::ota::store;

// Runs a shell script (set -e) and fails the test when it fails.
void sh(const std::string& script) {
  // The -e flag ends the script at its first failing command, so a broken archive tool is not
  // covered by a later step. ASSERT_EQ returns only from this helper: the calling test is marked
  // failed but runs on.
  auto result = vorel::test::run_process({"/bin/sh", "-ec", script});
  ASSERT_EQ(result.status, 0) << script << "\n" << result.out << result.err;
}

std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Every file under `root` with its content, and every folder (content "<folder>").
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    // Links are tested first because is_directory follows them, and a link to a folder would pass
    // for a real one.
    if (entry.is_symlink()) entries[name] = "<link>";
    else if (entry.is_directory()) entries[name] = "<folder>";
    else entries[name] = read_text(entry.path());
  }
  return entries;
}

WebLayer web_layer(const std::string& version, const std::string& min_engine = "0.1.0") {
  WebLayer layer;
  layer.version = version;
  layer.min_engine = min_engine;
  return layer;
}

class Stage : public ::testing::Test {
 protected:
  // Compresses the tar archive with the zstd tool and returns the compressed bytes.
  std::string compress(const fs::path& tar) {
    // With -f the tool overwrites an output left by an earlier call. pack reuses one archive name,
    // so a test that packs twice needs it.
    sh("zstd -q -f " + quote(tar) + " -o " + quote(tar.string() + ".zst"));
    return read_text(tar.string() + ".zst");
  }
  // A tar archive of `source` made by the given command (A = the archive, S = the source).
  std::string pack(const std::string& command) {
    // Each call writes over the same archive.tar and leaves it on disk; the test of the decoded
    // limit measures its size after packing.
    const fs::path tar = temp / "archive.tar";
    sh("A=" + quote(tar) + "; S=" + quote(source) + "; " + command);
    return compress(tar);
  }
  // The compressed archives of tests/fixtures/make_tar.py, by kind.
  std::map<std::string, std::string> fixtures(const std::vector<std::string>& kinds) {
    std::string list;
    for (const auto& kind : kinds) list += " " + kind;
    sh("python3 " + quote(vorel::test::source_dir() / "tests/fixtures/make_tar.py") + " " +
       quote(temp.path()) + list);
    std::map<std::string, std::string> archives;
    for (const auto& kind : kinds) archives[kind] = compress(temp / (kind + ".tar"));
    return archives;
  }

  fs::path web_dir(const std::string& version) const {
    return store::component_dir(data, ComponentLayer::Web, version);
  }
  // The web layer's folder holds nothing at all: no component, no staging folder.
  void expect_nothing_staged() const {
    const fs::path layer = store::layer_dir(data, ComponentLayer::Web);
    if (!fs::exists(layer)) return;
    // The message is built only when the check fails, so begin() is never read from an empty tree.
    // It names the first leftover.
    EXPECT_TRUE(fs::is_empty(layer)) << tree(layer).begin()->first;
  }

  TempDir temp;
  fs::path data = temp / "data";
  fs::path source = temp / "source";
};

// A web interface with long names (beyond the 100 bytes of a plain tar header), a name in
// UTF-8, an empty file and folder, and files large enough to span several decoded pieces.
void make_web_source(const fs::path& root) {
  // The file name alone has 133 bytes, so even the split into prefix and name that ustar headers
  // allow cannot hold it: each tool must use its own extension for long names, and the reader must
  // know it.
  const std::string long_folder(120, 'd');
  const std::string long_file = std::string(130, 'f') + ".js";
  fs::create_directories(root / "assets" / long_folder);
  fs::create_directories(root / "empty");
  write_text(root / "index.html", "<html>vorel</html>\n");
  write_text(root / "assets" / long_folder / long_file, "long name\n");
  write_text(root / "assets" / "ti\xe1\xba\xbfng-vi\xe1\xbb\x87t.json", "{\"lang\":\"vi\"}\n");
  write_text(root / "assets" / "empty.txt", "");
  std::string big;
  // The loop ends with i near 331,000, where the product is about 2.6 billion. That is beyond a
  // 32-bit int, hence long long.
  for (long long i = 0; big.size() < 3'500'000; ++i) big += std::to_string(i * 7919) + ",";
  write_text(root / "assets" / "big.bin", big);
  // Sizes run from 100 to 38,983 bytes and none is a multiple of 512, so the data of each file
  // ends in a padded tar block that the reader must skip correctly.
  for (int i = 0; i < 40; ++i)
    write_text(root / "assets" / ("part" + std::to_string(i) + ".css"),
               std::string(static_cast<std::size_t>(100 + i * 997), static_cast<char>('a' + i % 26)));
}

TEST_F(Stage, WebArchivesOfEveryTarToolAreStagedWhole) {
  make_web_source(source);
  const auto expected = tree(source);
  // Packing "." gives names that begin with "./" and an entry for the top folder itself, while the
  // shell's * gives bare names. The resulting tree must be the same.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"GNU tar, pax", "tar --format=pax -cf \"$A\" -C \"$S\" ."},
      {"GNU tar, GNU", "tar --format=gnu -cf \"$A\" -C \"$S\" ."},
      {"GNU tar, member names", "cd \"$S\" && tar --format=gnu -cf \"$A\" *"},
      {"bsdtar", "bsdtar -cf \"$A\" -C \"$S\" ."},
  };
  for (const auto& [tool, command] : tools) {
    SCOPED_TRACE(tool);
    const std::string archive = pack(command);
    fs::remove_all(data);
    auto staged = stage_web(data, web_layer("1.4.0", "1.2.0"), archive);
    ASSERT_TRUE(staged) << staged.error();

    auto got = tree(web_dir("1.4.0"));
    // Staging adds meta.json, which the source lacks. When erase returns 1 the file was written,
    // and without it both trees must match, the empty file and folder included.
    EXPECT_EQ(got.erase("meta.json"), 1u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(store::read_meta(web_dir("1.4.0")), (Meta{"1.4.0", "1.2.0", Status::Staged}));
    EXPECT_EQ(store::list_components(data, ComponentLayer::Web).size(), 1u) << "no staging folder left";
  }
}

TEST_F(Stage, StagingAgainReplacesTheEarlierComponent) {
  fs::create_directories(source);
  write_text(source / "index.html", "new");
  const fs::path old = web_dir("1.4.0");
  // The new archive has no such folder. If staging merged into the earlier component, old-assets
  // would survive and the comparison of the whole tree would fail.
  fs::create_directories(old / "old-assets");
  write_text(old / "index.html", "old");
  write_text(old / "old-assets" / "gone.js", "old");

  ASSERT_TRUE(stage_web(data, web_layer("1.4.0"), pack("tar -cf \"$A\" -C \"$S\" index.html")));
  auto got = tree(old);
  got.erase("meta.json");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"index.html", "new"}}));
}

TEST_F(Stage, ASingleTopFolderIsLiftedToTheRoot) {
  fs::create_directories(source / "dist" / "js");
  write_text(source / "dist" / "index.html", "<html/>");
  write_text(source / "dist" / "js" / "app.js", "app");
  write_text(source / "dist" / "README", "inner readme wins");
  write_text(source / "README", "outer readme");  // a file beside the folder does not count

  // dist is the only folder at the top, so its content moves up one level: dist/js/app.js becomes
  // js/app.js. Of the two README files only the inner one is found in the component.
  ASSERT_TRUE(stage_web(data, web_layer("2.0.0"), pack("tar -cf \"$A\" -C \"$S\" README dist")));
  auto got = tree(web_dir("2.0.0"));
  got.erase("meta.json");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"index.html", "<html/>"},
                                                     {"js", "<folder>"},
                                                     {"js/app.js", "app"},
                                                     {"README", "inner readme wins"}}));
}

TEST_F(Stage, AWebUpdateWithoutIndexHtmlIsRefused) {
  fs::create_directories(source / "a");
  fs::create_directories(source / "b");
  write_text(source / "a" / "index.html", "<html/>");
  write_text(source / "b" / "other.html", "<html/>");
  // Two top folders (one with index.html), and one top folder without it.
  for (const std::string members : {"a b", "b"}) {
    SCOPED_TRACE(members);
    // With "a b" neither folder is lifted, so the page stays at a/index.html, which does not
    // count. With "b" the folder stands alone but holds just other.html.
    auto staged = stage_web(data, web_layer("2.0.0"),
                            pack("tar -cf \"$A\" -C \"$S\" " + members));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "the web update holds no index.html");
    expect_nothing_staged();
  }
}

TEST_F(Stage, LinksAndSpecialFilesAreRefused) {
  auto archives = fixtures({"symlink", "hardlink", "chardev", "blockdev", "fifo", "contiguous",
                            "unknown", "sparse", "volume", "solaris_x", "solaris_acl"});

  // The same from the real tools: a symbolic link, a hard link, and sparse files in both
  // of GNU tar's ways of writing them.
  fs::create_directories(source);
  write_text(source / "index.html", "<html/>");
  sh("cd " + quote(source) + " && ln -s index.html link.html && ln index.html hard.html && "
     "truncate -s 1M holes.bin && echo data >> holes.bin");
  archives["GNU tar symlink"] = pack("tar -cf \"$A\" -C \"$S\" index.html link.html");
  // tar writes a link entry only for an inode it has already packed in the same archive, so
  // index.html has to come before hard.html.
  archives["bsdtar hard link"] = pack("bsdtar -cf \"$A\" -C \"$S\" index.html hard.html");
  archives["GNU tar sparse, GNU"] = pack("tar -S --format=gnu -cf \"$A\" -C \"$S\" index.html holes.bin");
  // In pax format GNU tar marks a sparse file in extended header records and gives the entry the
  // type of a regular file, so the type alone does not reveal it. The GNU format has a separate
  // type for it.
  archives["GNU tar sparse, pax"] = pack("tar -S --format=pax -cf \"$A\" -C \"$S\" index.html holes.bin");

  for (const auto& [name, archive] : archives) {
    SCOPED_TRACE(name);
    auto staged = stage_web(data, web_layer("1.4.0"), archive);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "the archive holds a link or a special file");
    // In the archives of the real tools index.html precedes the refused entry, so a good file may
    // already be unpacked by then. It must go as well.
    expect_nothing_staged();
  }
}

// A few hundred bytes of archive can name a path of any length: it is refused before a
// single folder of it is made, and deep folders that do fit are made without recursion.
TEST_F(Stage, PathsLongerThanTheSystemAllowsAreRefusedUnmade) {
  auto archives = fixtures({"deep_path"});
  auto staged = stage_web(data, web_layer("1.4.0"), archives["deep_path"]);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "tar: a path of 40008 bytes is longer than this system allows");
  expect_nothing_staged();

  fs::path deep = "dist";
  // The path grows to 4 + 1000 * 2 = 2004 bytes, and leaf.txt makes it 2013. That leaves room for
  // the temporary folder's own path below Linux's limit of 4096.
  for (int i = 0; i < 1000; ++i) deep /= "d";
  sh("mkdir -p " + quote(source / deep));
  write_text(source / "dist/index.html", "<html/>");
  write_text(source / deep / "leaf.txt", "leaf");
  auto fitting = stage_web(data, web_layer("1.4.1"), pack("tar -cf \"$A\" -C \"$S\" dist"));
  ASSERT_TRUE(fitting) << fitting.error();
  EXPECT_EQ(vorel::test::read_text(web_dir("1.4.1") / deep.lexically_relative("dist") / "leaf.txt"), "leaf");
}

TEST_F(Stage, AFileOutsideTheFolderIsRefused) {
  auto archives = fixtures({"dotdot", "deep_dotdot", "backslash"});
  fs::create_directories(source / "inner");
  write_text(source / "inner" / "index.html", "<html/>");
  write_text(source / "escaped.txt", "outside");
  // GNU tar keeps a "../" name when told to (-P).
  archives["GNU tar -P"] = pack("cd \"$S/inner\" && tar -P -cf \"$A\" index.html ../escaped.txt");

  for (const auto& [name, archive] : archives) {
    SCOPED_TRACE(name);
    auto staged = stage_web(data, web_layer("1.4.0"), archive);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "the archive reaches outside its folder");
    expect_nothing_staged();
    // Staging works in a folder directly inside the layer folder. A name that climbs one step from
    // there would land in the layer folder, and one that climbs two steps in its parent, so both
    // places are searched.
    EXPECT_FALSE(fs::exists(store::layer_dir(data, ComponentLayer::Web).parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(store::layer_dir(data, ComponentLayer::Web) / "escaped.txt"));
  }
}

TEST_F(Stage, RootsDrivesAndDotStepsAreDropped) {
  // Each value lists what the component must hold besides index.html. For "duplicate" a single
  // twice.txt has to remain, with the content "second".
  const std::map<std::string, std::map<std::string, std::string>> cases = {
      {"absolute", {{"abs", "<folder>"}, {"abs/rooted.txt", "not a web file\n"}}},
      {"dotted", {{"dotted.txt", "not a web file\n"}}},
      {"drive", {{"drive.txt", "not a web file\n"}}},
      {"dotdot_dir", {}},  // a folder outside is skipped, not an error
      {"duplicate", {{"twice.txt", "second\n"}}},
  };
  const auto archives = fixtures({"absolute", "dotted", "drive", "dotdot_dir", "duplicate"});
  for (const auto& [kind, extra] : cases) {
    SCOPED_TRACE(kind);
    fs::remove_all(data);
    auto staged = stage_web(data, web_layer("1.4.0"), archives.at(kind));
    ASSERT_TRUE(staged) << staged.error();
    auto expected = extra;
    expected["index.html"] = "<html>fixture</html>\n";
    auto got = tree(web_dir("1.4.0"));
    got.erase("meta.json");
    EXPECT_EQ(got, expected);
    // Nothing beside the component: a rooted or climbing name stayed inside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    // Each level must have one entry: components in data, the web layer in components, and 1.4.0
    // in the layer. A stray file or a leftover staging folder would raise a count.
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "components"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(store::layer_dir(data, ComponentLayer::Web)),
                            fs::directory_iterator()), 1);
  }
}

TEST_F(Stage, EntryPathsAreTakenInsideTheFolder) {
  using vorel::ota::stage::entry_path;
  // Each case is a name, its cleaned path and whether it climbs. A ".." is dropped, not resolved:
  // "a/../b" gives a/b rather than b. Backslashes separate too, so "x/..\\..\\y" splits into x,
  // "..", ".." and y and gives x/y with the climb reported. Names such as "..." are ordinary.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"a/b.txt", "a/b.txt", false},     {"/etc/passwd", "etc/passwd", false},
      {"//x//y/", "x/y", false},         {"./a/./b", "a/b", false},
      {"C:/win.ini", "win.ini", false},  {"c:x", "x", false},
      {"a\\b", "a/b", false},            {"", "", false},
      {"./", "", false},                 {"a/../b", "a/b", true},
      {"..", "", true},                  {"x/..\\..\\y", "x/y", true},
      {"...", "...", false},             {"a..b/c", "a..b/c", false},
  };
  for (const auto& [name, relative, climbs] : cases) {
    const auto path = entry_path(name);
    EXPECT_EQ(path.relative.generic_string(), relative) << name;
    EXPECT_EQ(path.climbs, climbs) << name;
  }
}

TEST_F(Stage, NothingIsWrittenThroughALinkAlreadyInTheFolder) {
  // A staging folder is always fresh; this plants links in one to show that the unpacker
  // itself never follows them.
  const fs::path folder = temp / "folder";
  const fs::path outside = temp / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  write_text(outside / "index.html", "precious");
  fs::create_directory_symlink(outside, folder / "assets");
  fs::create_symlink(outside / "index.html", folder / "index.html");

  fs::create_directories(source / "assets");
  write_text(source / "index.html", "<html/>");
  write_text(source / "assets" / "app.js", "app");
  // The unpacker is called directly because stage_web works in a folder it makes itself.
  // index.html comes first in the archive, so it is written before assets fails, and the checks
  // below find the new page although the call as a whole failed.
  auto unpacked = vorel::ota::stage::unpack_web_archive(
      pack("tar -cf \"$A\" -C \"$S\" index.html assets/app.js"), folder, 1'000'000);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error(), "tar: assets: a link stands in the way");
  EXPECT_EQ(read_text(outside / "index.html"), "precious");
  EXPECT_FALSE(fs::exists(outside / "app.js"));
  EXPECT_FALSE(fs::is_symlink(folder / "index.html")) << "the link itself was replaced";
  EXPECT_EQ(read_text(folder / "index.html"), "<html/>");
}

TEST_F(Stage, WhatIsNotAZstdStreamFailsAtTheFirstEntry) {
  fs::create_directories(source);
  write_text(source / "index.html", "<html/>");
  sh("tar -cf " + quote(temp / "plain.tar") + " -C " + quote(source) + " index.html");
  const std::string compressed = compress(temp / "plain.tar");

  // The plain tar starts with the name index.html where zstd expects its magic number. The second
  // input starts as a valid frame but lacks its last 12 bytes, so the decoder runs out of input
  // before the frame is complete.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {read_text(temp / "plain.tar"), "tar: Unknown frame descriptor"},
      {compressed.substr(0, compressed.size() - 12), "tar: the zstd stream ends inside a frame"},
  };
  for (const auto& [bytes, message] : cases) {
    auto staged = stage_web(data, web_layer("1.4.0"), bytes);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), message);
    expect_nothing_staged();
  }
}

TEST_F(Stage, NothingBeyondTheDecodedLimitIsUnpacked) {
  // GNU format, one block each for index.html's header and data, then a.txt, then the end.
  fs::create_directories(source);
  write_text(source / "index.html", "<html/>");
  write_text(source / "a.txt", std::string(2000, 'a'));
  // With -b 1 a record is one block of 512 bytes. By default tar pads the archive to a multiple of
  // 10240 bytes, and the size checked below would not come out.
  const std::string archive =
      pack("tar --format=gnu -b 1 -cf \"$A\" -C \"$S\" index.html a.txt");
  const auto decoded_size = fs::file_size(temp / "archive.tar");
  // index.html takes a header and one data block, a.txt a header and four blocks for its 2000
  // bytes, and two zero blocks end the archive: 9 * 512 = 4608.
  ASSERT_EQ(decoded_size, 512u * (2 + 1 + 4 + 2));

  // Cut inside a.txt's data, and cut exactly after index.html (where a tar reader would see
  // a clean end): both fail, and nothing is left.
  for (std::uint64_t limit : {decoded_size - 2048, std::uint64_t{1024}}) {
    // The first limit is 4608 - 2048 = 2560, or five blocks: index.html, a.txt's header and two of
    // its four data blocks.
    SCOPED_TRACE(limit);
    auto staged = stage_web(data, web_layer("1.4.0"), archive, limit);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(),
              "tar: the archive decodes to more than " + std::to_string(limit) + " bytes");
    expect_nothing_staged();
  }
  // The limit is inclusive: an archive that decodes to exactly that many bytes passes.
  auto exact = stage_web(data, web_layer("1.4.0"), archive, decoded_size);
  EXPECT_TRUE(exact) << exact.error();
}

TEST_F(Stage, UnsafeVersionsAreRefusedBeforeAnythingIsWritten) {
  fs::create_directories(source);
  write_text(source / "index.html", "<html/>");
  const std::string archive = pack("tar -cf \"$A\" -C \"$S\" index.html");
  // The string of 33 digits has no forbidden character, so its length is what rules it out. The
  // last case shows that quotes, backslashes and newlines are escaped in the message, which keeps
  // it on one line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4/0", "version \"1.4/0\" is not a safe folder name"},
      {"..", "version \"..\" is not a safe folder name"},
      {std::string(33, '1'), "version \"" + std::string(33, '1') + "\" is not a safe folder name"},
      {"a\"b\\c\n", "version \"a\\\"b\\\\c\\n\" is not a safe folder name"},
  };
  for (const auto& [version, message] : cases) {
    auto web = stage_web(data, web_layer(version), archive);
    ASSERT_FALSE(web);
    EXPECT_EQ(web.error(), message);
    EngineLayer engine;
    engine.version = version;
    auto exe = stage_engine(data, engine, "#!/bin/sh\n");
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), message);
  }
  // Not even the data folder was made, so for both layers the version check comes before the first
  // write.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(Stage, TheEngineIsWrittenAsAnExecutableWithItsRecord) {
  EngineLayer layer;
  layer.version = "1.4.0";
  layer.min_shell = "0.1.2";
  const std::string program = "#!/bin/sh\necho staged engine\n";
  ASSERT_TRUE(stage_engine(data, layer, program));
  const fs::path dir = store::component_dir(data, ComponentLayer::Engine, "1.4.0");
  // meta.json is compared with its own text, so this checks only which files exist and what the
  // program holds. The values of the record are checked next, where min_shell comes back as the
  // second one.
  EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                           {"vorel-engine", program},
                           {"meta.json", read_text(dir / "meta.json")}}));
  EXPECT_EQ(store::read_meta(dir), (Meta{"1.4.0", "0.1.2", Status::Staged}));
  auto ran = vorel::test::run_process({(dir / "vorel-engine").string()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "staged engine\n");
  EXPECT_TRUE(store::component_installed(data, ComponentLayer::Engine, "1.4.0"));
}

TEST_F(Stage, AStoreThatCannotBeMadeIsReported) {
  write_text(data, "a file where the data folder should be");
  EngineLayer layer;
  layer.version = "1.4.0";
  auto staged = stage_engine(data, layer, "x");
  ASSERT_FALSE(staged);
  // data is a regular file, so making a folder below it fails with ENOTDIR, which is error 20 on
  // Linux.
  EXPECT_EQ(staged.error(), "create " + store::staging_dir(data, ComponentLayer::Engine, "1.4.0").string() +
                                ": Not a directory (os error 20)");
}

// Starts staging the archive in a child process and kills it while it unpacks; returns the
// child's staging folder, or nothing when the staging finished before it could be killed.
std::optional<fs::path> interrupted_staging(const fs::path& data, const std::string& archive) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    auto staged = stage_web(data, web_layer("1.4.0"), archive);
    // Returning instead would run the rest of the test a second time in the child, and its
    // destructors would remove the temporary folder that the parent still uses.
    _exit(staged ? 0 : 1);
  }
  // The folder's name carries the id of the process that stages, so the parent can work it out
  // from the fork result: process 4242 gives .tmp-1.4.0-4242.
  const fs::path staging = store::layer_dir(data, ComponentLayer::Web) /
                           (".tmp-1.4.0-" + std::to_string(child));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Once this file shows up, unpacking is under way. The deadline ends the wait when the child
  // fails early or has already moved its folder into place.
  while (!fs::exists(staging / "files" / "00010.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that ended by itself was not interrupted, whatever kill returned. Its process id stays
  // reserved until waitpid collects it, so the kill cannot hit another process.
  if (!WIFSIGNALED(status)) return std::nullopt;
  return staging;
}

TEST_F(Stage, AnInterruptedStagingLeavesOnlyAStagingFolderThatPruningRemoves) {
  const std::string archive = fixtures({"many"}).at("many");
  // A busy machine may let the child finish before the kill lands: then try again.
  std::optional<fs::path> staging;
  for (int attempt = 0; attempt < 5 && !staging; ++attempt) {
    // An attempt that finished leaves a complete component, which would make the checks below fail
    // after a later attempt succeeds.
    fs::remove_all(data);
    staging = interrupted_staging(data, archive);
  }
  ASSERT_TRUE(staging) << "the staging always ended before it could be interrupted";

  // The half-filled staging folder lies inside the web layer's folder, yet it counts neither as a
  // component nor as a candidate for the active version.
  EXPECT_EQ(store::list_components(data, ComponentLayer::Web).size(), 0u);
  EXPECT_FALSE(fs::exists(web_dir("1.4.0")));
  EXPECT_TRUE(fs::exists(*staging));
  EXPECT_EQ(store::select_active(data, {{ComponentLayer::Web, "1.4.0"}}).web, std::nullopt);

  store::prune_components(data);
  expect_nothing_staged();
}

}  // namespace
