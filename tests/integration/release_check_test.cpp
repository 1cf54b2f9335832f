// `vorel-release check`: payloads judged as shells judge them, on files made by the real
// tar and zstd tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ota/fetch/digest.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vorel::ota::fetch::sha256_hex;
using vorel::test::ProcessResult;
using vorel::test::read_text;
using vorel::test::TempDir;
using vorel::test::write_text;

// Builds payloads in a fresh temporary folder with tar, zstd and plain writes, runs the release
// tool's check command on them as a child process, and compares its exit status and messages. The
// tool runs inside that same folder, so tests pass bare file names. Status 0 means the payload was
// accepted, 1 that it was refused and 2 that the command line was wrong. Refusal cases mostly keep
// the other arguments valid, so that one chosen fault decides the message. upper capitalises the
// hex letters of a digest, which the tool must still accept.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class ReleaseCheck : public ::testing::Test {
 protected:
  // Must exist before the first run: check points TMPDIR here, and fs::is_empty throws if the
  // folder is missing.
  ReleaseCheck() { fs::create_directories(tmp); }

  // args is taken by value so that the program and subcommand can be put in front without touching
  // the caller's list.
  ProcessResult check(std::vector<std::string> args) {
    args.insert(args.begin(), {VOREL_TEST_RELEASE_TOOL, "check"});
    vorel::test::RunOptions options;
    options.env["TMPDIR"] = tmp.string();
    options.cwd = temp.path();
    auto result = vorel::test::run_process(args, options);
    // Holds for refused payloads and usage errors too, since every run passes through here. EXPECT
    // rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary store is removed";
    return result;
  }
  // A failed ASSERT leaves only this helper, not the calling test. The folder is single-quoted for
  // the shell, so its path must not contain a single quote.
  void sh(const std::string& script) {
    auto result = vorel::test::run_process({"/bin/sh", "-ec", "cd '" + temp.path().string() + "'; " + script});
    ASSERT_EQ(result.status, 0) << script << "\n" << result.err;
  }
  std::string digest_of(const std::string& file) { return sha256_hex(read_text(temp / file)); }

  // Declared before tmp, whose initializer uses it; members are initialized in declaration order.
  TempDir temp;
  fs::path tmp = temp / "tmp";
};

TEST_F(ReleaseCheck, AWebArchiveIsStagedAsShellsStageIt) {
  // The link is made after web.tar is packed, so web.tar holds two regular files and linked.tar
  // holds the same two plus the link.
  sh("mkdir -p site/dist/js && echo '<html/>' > site/dist/index.html && echo app > site/dist/js/app.js"
     " && tar -cf web.tar -C site dist && zstd -q web.tar"
     " && ln -s index.html site/dist/link.html && tar -cf linked.tar -C site dist && zstd -q linked.tar");

  auto good = check({"web", "web.tar.zst", upper(digest_of("web.tar.zst")), "1.4.0"});
  EXPECT_EQ(good.status, 0) << good.err;
  // 12 bytes: "<html/>" and its newline make 8, "app" and its newline make 4.
  EXPECT_EQ(good.out, "ok: web.tar.zst matches its digest and stages as web 1.4.0: 2 files, "
                      "12 bytes, index.html at the root\n");

  // The digest is right, so the refusal comes from the archive's contents.
  auto linked = check({"web", "linked.tar.zst", digest_of("linked.tar.zst")});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "vorel-release: linked.tar.zst: shells refuse this web archive: the "
                        "archive holds a link or a special file\n");

  // A real digest of the wrong file: well formed, but not a match.
  auto mismatch = check({"web", "web.tar.zst", digest_of("linked.tar.zst")});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.err, "vorel-release: web.tar.zst: the download does not match the signed hash\n");

  auto unsafe = check({"web", "web.tar.zst", digest_of("web.tar.zst"), "1.4/0"});
  EXPECT_EQ(unsafe.status, 1);
  EXPECT_EQ(unsafe.err, "vorel-release: web.tar.zst: shells refuse this web archive: version "
                        "\"1.4/0\" is not a safe folder name\n");
}

TEST_F(ReleaseCheck, AnEngineIsProvenByTheDigestOfTheDecompressedProgram) {
  write_text(temp / "vorel-engine", "#!/bin/sh\necho engine\n");
  sh("zstd -q vorel-engine -o engine.zst");

  auto good = check({"engine", "engine.zst", digest_of("vorel-engine")});
  EXPECT_EQ(good.status, 0) << good.err;
  // 22 bytes: 10 for the "#!/bin/sh" line and 12 for "echo engine", newlines included. With no
  // version argument, 0.0.0-check is used.
  EXPECT_EQ(good.out, "ok: engine.zst decompresses to an engine of 22 bytes that matches its "
                      "digest and stages as engine 0.0.0-check\n");

  auto compressed_digest = check({"engine", "engine.zst", digest_of("engine.zst"), "1.4.0"});
  EXPECT_EQ(compressed_digest.status, 1);
  EXPECT_EQ(compressed_digest.err,
            "vorel-release: engine.zst: the download does not match the signed hash (the digest "
            "given is the compressed download's; the manifest lists the decompressed engine's)\n");

  auto not_compressed = check({"engine", "vorel-engine", digest_of("vorel-engine")});
  EXPECT_EQ(not_compressed.status, 1);
  // rfind from position 0 tests for a prefix; the decompressor's own words after it are left open.
  EXPECT_EQ(not_compressed.err.rfind("vorel-release: vorel-engine: the download does not decompress: ", 0), 0u)
      << not_compressed.err;
}

TEST_F(ReleaseCheck, APatchIsAppliedToItsBase) {
  std::string old_engine, new_engine;
  for (int i = 0; i < 20000; ++i) old_engine += "line " + std::to_string(i) + "\n";
  new_engine = old_engine + "one more line\n";
  write_text(temp / "old", old_engine);
  write_text(temp / "new", new_engine);
  write_text(temp / "other", "another base entirely\n");
  sh("zstd -q --patch-from=old new -o new.patch");
  const std::string new_digest = sha256_hex(new_engine);

  auto good = check({"patch", "old", "new.patch", digest_of("new.patch"), new_digest});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "ok: new.patch matches its digest and turns old into " +
                          std::to_string(new_engine.size()) + " bytes that match theirs\n");

  auto wrong_base = check({"patch", "other", "new.patch", digest_of("new.patch"), new_digest});
  EXPECT_EQ(wrong_base.status, 1);
  EXPECT_EQ(wrong_base.err.rfind("vorel-release: new.patch: patch did not apply: ", 0), 0u)
      << wrong_base.err;

  // The output's digest stands where the patch file's belongs, so the patch is refused by its
  // hash.
  auto wrong_patch_digest = check({"patch", "old", "new.patch", new_digest, new_digest});
  EXPECT_EQ(wrong_patch_digest.status, 1);
  EXPECT_EQ(wrong_patch_digest.err, "vorel-release: new.patch: patch file hash mismatch\n");

  auto wrong_output = check({"patch", "old", "new.patch", digest_of("new.patch"), digest_of("old")});
  EXPECT_EQ(wrong_output.status, 1);
  EXPECT_EQ(wrong_output.err,
            "vorel-release: new.patch: patch output does not match the release hash\n");
}

TEST_F(ReleaseCheck, UsageErrors) {
  // No kind, an unknown kind, then too few operands for web and for patch. The first entry spells
  // out its type because bare braces cannot supply one to the list.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"app", "a", "b"}, {"web", "a"}, {"patch", "a", "b", "c"}}) {
    auto result = check(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: vorel-release check"), std::string::npos);
  }
  // The command line is complete here, so the absent file gives status 1, not 2.
  auto missing = check({"web", "missing.tar.zst", std::string(64, '0')});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vorel-release: missing.tar.zst: No such file or directory (os error 2)\n");
}

}  // namespace
