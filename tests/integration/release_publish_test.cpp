// `vorel-release publish` refusing what shells would not take, before anything is written.
// (A release it lays out, served and fetched by the shell's code: update_server_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ota/fetch/digest.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;

// Runs the release tool's publish command on manifests it must refuse and on faulty command lines.
// The first test compresses one small engine, then for each case writes a manifest, runs the tool
// with the key, that manifest and an output folder, and checks that the folder was not created.
// The second checks how arguments are counted and needs no files. A refusal ends with status 1, a
// usage error with status 2 and the usage text.
const std::string kTool = VOREL_TEST_RELEASE_TOOL;
const std::string kKey = (vorel::test::source_dir() / "tests/fixtures/keys/primary.key").string();

// fields is pasted as raw JSON after a comma and before the closing braces, so it must hold at
// least one member and no trailing comma, for example "url": "..".
std::string with_engine(const std::string& fields) {
  return R"({"version": "1.4.0", "asset": "linux-x64",
             "engine": {"version": "1.4.0", "minShell": "0.1.5", )" + fields + "}}";
}

}  // namespace

TEST(ReleasePublish, RefusesWhatShellsWouldNotTakeAndWritesNothing) {
  TempDir dir;
  const std::string engine = "#!/bin/sh\necho engine 1.4.0\n";
  write_text(dir / "engine-1.4.0", engine);
  // The engine is kept in both forms: cases name the compressed file as a proper url, and the
  // plain one to provoke a decompression failure.
  auto zstd = run_process({vorel::test::on_path("zstd"), "-q", (dir / "engine-1.4.0").string(), "-o",
                           (dir / "engine-1.4.0.zst").string()});
  ASSERT_EQ(zstd.status, 0) << zstd.err;
  // Digest of the compressed file, which one case wrongly gives as the engine's sha256; the
  // message must then quote the digest of the uncompressed engine.
  const std::string zst_digest = vorel::ota::fetch::sha256_hex(vorel::test::read_text(dir / "engine-1.4.0.zst"));
  const auto zst_size = std::to_string(fs::file_size(dir / "engine-1.4.0.zst"));

  // error is a fragment to be found in the output, not the whole message. base says whether --base
  // is passed, and only the case about its absence turns it off.
  struct Case {
    std::string manifest;
    std::string error;
    bool base = true;
  };
  for (const auto& [manifest, error, base] : std::vector<Case>{
           {with_engine(R"("url": "sub/engine-1.4.0.zst")"),
            R"(engine: url "sub/engine-1.4.0.zst" is neither an http(s) address nor a plain file name)"},
           {with_engine(R"("url": "..")"), R"(engine: url ".." is neither)"},
           {with_engine(R"("url": "engine\u0000.zst")"), R"(engine: url "engine\u0000.zst" is neither)"},
           {with_engine(R"("url": "https://x.example/e.zst", "sha256": ")" + std::string(64, 'e') +
                         R"(", "patches": [{"from": "1.3.2", "url": "../p"}])"),
            R"(engine patch from 1.3.2: url "../p" is neither)"},
           {with_engine(R"("url": "engine-1.4.0.zst", "sha256": ")" + zst_digest + "\""),
            "engine: the sha256 given is not the digest of engine-1.4.0.zst (it is the compressed "
            "download's; the manifest lists the decompressed engine's): " +
                vorel::ota::fetch::sha256_hex(engine)},
           {with_engine(R"("url": "engine-1.4.0")"), "engine-1.4.0: the download does not decompress: "},
           {with_engine(R"("url": "engine-1.4.0.zst", "size": 3)"),
            "engine: the size given is not the size of engine-1.4.0.zst: " + zst_size},
           {with_engine(R"("url": "engine-9.zst")"), "engine-9.zst: No such file or directory (os error 2)"},
           {with_engine(R"("url": "engine-1.4.0.zst")"), "engine: engine-1.4.0.zst is a file of this "
                                                         "release: --base <url> is needed", false},
           {R"({"version": "1", "asset": "linux-x64", "web": {"version": "1", "minEngine": "1",
                "url": "https://cdn.example/web.tar.zst"}})",
            "web: https://cdn.example/web.tar.zst is not a file of this release, so its sha256 must be given"},
           {R"({"version": "1", "asset": "linux-x64", "web": {"version": "1", "minEngine": "1",
                "url": "https://cdn.example/web.tar.zst", "sha256": "abc"}})",
            "web: sha256 is not 64 hexadecimal digits"},
           // Refused by the shell's own reader once filled in: no minShell.
           {R"({"version": "1.4.0", "asset": "linux-x64", "engine": {"version": "1.4.0", "url": "engine-1.4.0.zst"}})",
            "manifest.json: manifest: engine: [json.exception.out_of_range.403] key 'minShell' not found"},
           {R"({"version": "1.4.0", "version": "1.4.1", "asset": "linux-x64"})",
            R"(manifest.json: manifest: duplicate key "version")"},
           {R"({"version": "1.4.0", "asset": "../linux-x64"})", R"(asset "../linux-x64" cannot name a file)"},
       }) {
    // Each case overwrites the same manifest.json, while the engine files are shared by all of
    // them.
    write_text(dir / "manifest.json", manifest);
    std::vector<std::string> argv{kTool, "publish", kKey, (dir / "manifest.json").string(),
                                  (dir / "release").string()};
    if (base) argv.insert(argv.end(), {"--base", "http://127.0.0.1:8377"});
    auto result = run_process(argv);
    EXPECT_EQ(result.status, 1) << manifest;
    EXPECT_TRUE(result.err.starts_with("vorel-release: ")) << result.err;
    EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
    // The output folder is the same for every case, so one that was wrongly created would also
    // fail the cases after it.
    EXPECT_FALSE(fs::exists(dir / "release")) << manifest;
  }
}

TEST(ReleasePublish, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // In turn: a missing output folder, --base without its value, --base given twice, and one
  // operand too many. The ftp row has the right shape, so it ends with 1 instead of 2.
  for (const auto& [args, status] : std::vector<Case>{
           {{"k", "m"}, 2},
           {{"k", "m", "f", "--base"}, 2},
           {{"k", "m", "f", "--base", "http://a", "--base", "http://b"}, 2},
           {{"k", "m", "f", "extra"}, 2},
           {{"k", "m", "f", "--base", "ftp://a"}, 1},
       }) {
    std::vector<std::string> argv{kTool, "publish"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv);
    EXPECT_EQ(result.status, status) << result.err;
    // The usage text is expected only for a malformed command line; the ftp row is judged by its
    // status alone.
    if (status == 2) {
      EXPECT_NE(result.err.find("usage: vorel-release publish"), std::string::npos) << result.err;
    }
  }
}
