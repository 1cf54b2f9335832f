// Downloads against a real HTTP server: the HTTPS client, the manifest fetch, and layer
// payloads by patch or in full, with patches and frames made by the zstd command-line tool
// and by vorel-release.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "ota/fetch/digest.h"
#include "ota/fetch/download.h"
#include "ota/fetch/update_base.h"
#include "ota/manifest/pinned_keys.h"
#include "platform/process.h"
#include "file_server.h"
#include "test_support.h"

namespace fetch = vorel::ota::fetch;
namespace manifest = vorel::ota::manifest;
using vorel::test::read_text;
using vorel::test::run_process;
using vorel::test::TempDir;
using vorel::test::write_text;
using vorel::test::FileServer;

namespace {


// The standard fixes the output sequence of mt19937, so a given size and seed yield the same bytes
// on every run and platform. Random bytes hardly compress, so a frame made from them stays about
// as large as its input unless it can refer to an old file.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// ASSERT_EQ in a helper returns from the helper, not from the test that called it: a failing tool
// marks the test failed, and the test then goes on with whatever files exist. The failure text
// reads argv[1], so pass at least a program and one argument.
void run_ok(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

const std::string kTool = VOREL_TEST_RELEASE_TOOL;

using vorel::test::on_path;
// Resolved while static objects are initialised, before any test runs.
const std::string kZstd = on_path("zstd");

// A patch frame whose header declares a 256 MiB window: the content-size hint is withheld,
// so the encoder keeps the window it was given.
std::string big_window_patch(std::string_view old_file, std::string_view new_file) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // A window log of 28 means 2^28 = 268435456 bytes. The decoder's default limit is a log of 27,
  // 128 MiB, so this frame asks for twice what a decoder grants unless told otherwise.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 28);
  // The prefix is referenced, not copied, and holds for the next frame alone, so it has to be set
  // before compression starts and old_file must stay alive until the frame ends. A decoder needs
  // the same bytes as its prefix.
  ZSTD_CCtx_refPrefix(context, old_file.data(), old_file.size());
  // Room for the worst case plus some headers, so that the calls below do not run out of output
  // space and the flush can finish.
  std::string out(ZSTD_compressBound(new_file.size()) + 4096, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{new_file.data(), new_file.size(), 0};
  // The whole input goes in with ZSTD_e_continue first. Were it passed with ZSTD_e_end in a single
  // call, the encoder would learn the total size from it and shrink the window to fit.
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  ZSTD_inBuffer rest{nullptr, 0, 0};
  // ZSTD_e_end returns how many bytes are still to be flushed, and 0 once the frame is complete,
  // so the empty input is offered again until then.
  while (ZSTD_compressStream2(context, &output, &rest, ZSTD_e_end) > 0) {
  }
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

// The same frame with its content size written into the header (a 4-byte field after the
// window descriptor), so that a decoder that knows the output size up front is tested too.
std::string with_content_size(std::string frame, uint32_t size) {
  // Byte 4 follows the four magic bytes and describes the header. The mask 0xe3 covers its size
  // bits (7 and 6), the single-segment bit (5) and the dictionary bits (1 and 0). With any of them
  // set, the fixed offset used below would be wrong.
  EXPECT_EQ(static_cast<unsigned char>(frame[4]) & 0xe3, 0);  // no size, multi-segment, no dict
  frame[4] = static_cast<char>(frame[4] | 0x80);
  std::string field;
  // Little-endian, as the format requires: 580022, the size of new_file, is 0x8d9b6 and becomes b6
  // d9 08 00.
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  // Offset 6 is four magic bytes, one descriptor byte and one window byte. The blocks that follow
  // do not depend on the header's length, so they stay valid after the shift.
  frame.insert(6, field);
  return frame;
}

// An installed file, its successor, and the patches and frames made from them by real tools.
class LayerFiles : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, on a new folder and a new server, so the request records
  // and log lines of one test are not seen by another.
  void SetUp() override {
    old_file = random_bytes(600000, 1);
    // 50000 bytes of the old file give way to 22 bytes of text, and 30000 new ones follow: 200000
    // + 22 + 350000 + 30000 = 580022. Most of the new file can thus be copied from the old one,
    // while the random tail has to travel.
    new_file = old_file.substr(0, 200000) + "a change in the middle" + old_file.substr(250000) +
               random_bytes(30000, 2);
    // A patch towards this file is sound and applies to the same old file, yet gives the wrong
    // release. It exercises the check of the output, which the patch's own digest cannot replace.
    other_new = new_file + "another release";
    write_text(dir / "old", old_file);
    write_text(dir / "new", new_file);
    write_text(dir / "other", other_new);
    run_ok({kZstd, "-q", "-f", "--patch-from=" + (dir / "old").string(), (dir / "new").string(),
            "-o", (dir / "cli.patch").string()});
    run_ok({kZstd, "-q", "-f", "--patch-from=" + (dir / "old").string(), (dir / "other").string(),
            "-o", (dir / "other.patch").string()});
    run_ok({kTool, "patch", "--level", "9", (dir / "old").string(), (dir / "new").string(),
            (dir / "tool.patch").string()});
    run_ok({kZstd, "-q", "-f", (dir / "new").string(), "-o", (dir / "new.zst").string()});
    compressed = read_text(dir / "new.zst");
    full_url = server.put("new.zst", compressed);
  }

  // The engine's spec: compressed full download, one patch per entry.
  fetch::DownloadSpec spec(std::vector<manifest::Patch> patches) const {
    // The last field says that the download is compressed. The digest is that of the decompressed
    // file, so one digest serves for a patched result and for a full download.
    return {full_url, fetch::sha256_hex(new_file), std::move(patches), true};
  }
  manifest::Patch patch_entry(const std::string& name, const std::string& bytes,
                              const std::string& from = "1.0.0") {
    // The digest covers the patch file as served, not the file it produces. 4242 is deliberately
    // not the real size: it shows up again in the delivery text, which proves that the figure is
    // taken from the manifest.
    return {from, server.put(name, bytes), fetch::sha256_hex(bytes), 4242};
  }
  // The method has the same name as the namespace alias. That works because a name in front of ::
  // is looked up among namespaces and types alone, so fetch::fetch_layer still reaches the
  // namespace.
  std::expected<fetch::Payload, std::string> fetch(const fetch::DownloadSpec& s,
                                                    std::optional<fetch::InstalledBase> base) {
    return fetch::fetch_layer(fetcher, s, base, [this](const std::string& line) {
      log.push_back(line);
    });
  }
  fetch::InstalledBase base() const { return {"1.0.0", old_file}; }

  TempDir dir;
  FileServer server;
  fetch::HttpsFetcher fetcher;
  std::string old_file, new_file, other_new, compressed, full_url;
  // Lines pile up over several fetches in one test, so a test that counts them clears this first.
  std::vector<std::string> log;
};

}  // namespace

// --- the HTTP client ------------------------------------------------------------------------

TEST(HttpsFetcher, BodiesRedirectsAndUserAgent) {
  FileServer server;
  fetch::HttpsFetcher fetcher;
  server.put("a", "contents of a");
  // The version is spelled out here, so this line has to change along with the client's user
  // agent.
  EXPECT_EQ(fetcher.get(server.url("/ua")).value_or(""), "Vorel/0.1.5");
  // Five redirects are still followed; the sixth, in the loop below, is one too many. A failed
  // request becomes an empty string through value_or and shows up as a plain mismatch.
  EXPECT_EQ(fetcher.get(server.url("/hop/5/f/a")).value_or(""), "contents of a");
  for (const char* path : {"/hop/6/f/a", "/loop"}) {
    auto result = fetcher.get(server.url(path));
    ASSERT_FALSE(result.has_value()) << path;
    // The message opens with the address that was asked for, not the hop where the client gave up.
    EXPECT_TRUE(result.error().starts_with(server.url(path) + ": ")) << result.error();
    EXPECT_NE(result.error().find("redirect"), std::string::npos) << result.error();
  }
}

TEST(HttpsFetcher, FailuresNameTheAddress) {
  FileServer server;
  fetch::HttpsFetcher fetcher;
  EXPECT_EQ(fetcher.get(server.url("/status/404")).error(), server.url("/status/404") + ": HTTP 404");
  EXPECT_EQ(fetcher.get(server.url("/status/500")).error(), server.url("/status/500") + ": HTTP 500");
  // Two redirects lead to the 403, and the error still names the first address, the one the caller
  // knows.
  EXPECT_EQ(fetcher.get(server.url("/hop/2/status/403")).error(),
            server.url("/hop/2/status/403") + ": HTTP 403");
  EXPECT_EQ(fetcher.get("ftp://127.0.0.1/x").error(), "ftp://127.0.0.1/x: not an http(s) url");
  // Addresses are not trimmed: one leading space is enough to make the scheme unknown.
  EXPECT_EQ(fetcher.get(" " + server.url("/ua")).error(),
            " " + server.url("/ua") + ": not an http(s) url");

  auto truncated = fetcher.get(server.url("/truncated"));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with(server.url("/truncated") + ": ")) << truncated.error();

  // A port on which nothing listens (taken from a server that has stopped).
  std::string closed;
  {
    // The inner scope stops this server before the request is made, while the address it used is
    // kept.
    FileServer gone;
    closed = gone.url("/ua");
  }
  auto refused = fetcher.get(closed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(closed + ": ")) << refused.error();
  // Two characters are the ": " after the address, so anything longer means that a reason follows.
  EXPECT_GT(refused.error().size(), closed.size() + 2);
}

TEST(HttpsFetcher, BodiesAreCutAtTheLimitWhileReceiving) {
  FileServer server;
  std::string bytes = random_bytes(300000, 3);
  std::string url = server.put("big", bytes);
  fetch::HttpsFetcher capped(100000);
  auto cut = capped.get(url);
  // Reaching the limit is not an error: the caller gets a success holding the first 100000 bytes.
  // Whoever uses a capped client must therefore check the content, as fetch_layer does with the
  // digest.
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(cut->size(), 100000u);
  EXPECT_TRUE(*cut == bytes.substr(0, 100000));
  // A limit equal to the body's size lets the whole body through.
  EXPECT_TRUE(fetch::HttpsFetcher(300000).get(url).value_or("") == bytes);
}

// A certificate that no built-in root signed is refused: the client checks certificates,
// and only against its own roots.
TEST(HttpsFetcher, UnknownCertificateIsRefused) {
  TempDir dir;
  auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  run_ok({on_path("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
          "-addext", "subjectAltName=IP:127.0.0.1"});
  // Port 0 lets the system choose a free port, which the script prints. The flush is needed
  // because Python buffers output to a pipe, and the test would otherwise wait while the server
  // already runs.
  write_text(dir / "serve.py", R"(import http.server, ssl, sys
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)");
  auto child = vorel::platform::Child::spawn(
      {on_path("python3"), {(dir / "serve.py").string(), cert, key}, {}, dir.path()});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string port;
  std::array<std::byte, 64> buffer;
  // A read may return part of the number, so the text is collected until its line feed. An error
  // or the end of the output, for instance when the script fails to start, ends the loop as well.
  while (port.find('\n') == std::string::npos) {
    auto got = child->stdout_pipe.read_some(buffer);
    if (!got || *got == 0) break;
    port.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  ASSERT_FALSE(port.empty());
  std::string url = "https://127.0.0.1:" + port.substr(0, port.find('\n')) + "/";
  auto result = fetch::HttpsFetcher().get(url);
  // The script serves until it is killed. This comes before the assertions on the result, since a
  // failing ASSERT would leave the test and skip it.
  child->kill();
  child->wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

TEST(HttpsFetcher, BuiltInRootsAreThere) {
  auto roots = fetch::builtin_ca_roots();
  size_t count = 0;
  for (size_t at = roots.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = roots.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++count;
  // A lower bound rather than an exact count lets the list of roots change without touching this
  // test.
  EXPECT_GT(count, 50u);
}

// --- the manifest ---------------------------------------------------------------------------

TEST(FetchManifest, PublishedMissingBrokenAndTampered) {
  FileServer server;
  TempDir dir;
  fetch::HttpsFetcher fetcher;
  // These are the keys built into the program, so the test keys used for signing have to be among
  // them.
  auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text()).value();
  std::string base = server.url("/f");

  // Nothing published yet: no release, not an error.
  auto none = fetch::fetch_manifest(fetcher, base, "linux-x64", keys);
  // The result has two levels: the outer one says whether the check worked, the inner one whether
  // a release exists. A 404 gives success with nothing inside.
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  write_text(dir / "manifest.json", R"({"version":"2.0.0","asset":"linux-x64"})");
  run_ok({kTool, "sign", (vorel::test::source_dir() / "tests/fixtures/keys/backup.key").string(),
          (dir / "manifest.json").string(), (dir / "envelope.json").string()});
  std::string envelope = read_text(dir / "envelope.json");
  server.put("api/update/linux-x64.json", envelope);
  auto published = fetch::fetch_manifest(fetcher, base, "linux-x64", keys);
  ASSERT_TRUE(published.has_value()) << published.error();
  ASSERT_TRUE(published->has_value());
  EXPECT_EQ((*published)->version, "2.0.0");

  std::string tampered = envelope;
  // The replacement has the same length and leaves the envelope well formed, so the signature is
  // what catches it.
  tampered.replace(tampered.find("2.0.0"), 5, "9.0.0");
  server.put("api/update/linux-x64.json", tampered);
  EXPECT_EQ(fetch::fetch_manifest(fetcher, base, "linux-x64", keys).error(),
            "signature does not verify");

  // The byte 0xff cannot occur in UTF-8, so the manifest field is refused as text before its
  // signature matters.
  server.put("api/update/linux-x64.json", "{\"manifest\":\"\xff\"}");
  EXPECT_EQ(fetch::fetch_manifest(fetcher, base, "linux-x64", keys).error(),
            "the manifest is not text");

  // Every path under this base answers 500: an error, unlike 404.
  std::string failing = server.url("/status/500");
  EXPECT_EQ(fetch::fetch_manifest(fetcher, failing, "linux-x64", keys).error(),
            failing + "/api/update/linux-x64.json: HTTP 500");
}

// --- layer payloads -------------------------------------------------------------------------

TEST_F(LayerFiles, PatchesFromTheZstdToolAndFromVorelReleaseApply) {
  for (const char* name : {"cli.patch", "tool.patch"}) {
    auto s = spec({patch_entry(name, read_text(dir / name))});
    // Manifests may write the digest in upper case.
    std::ranges::transform(s.sha256, s.sha256.begin(), [](char c) { return static_cast<char>(toupper(c)); });
    auto payload = fetch(s, base());
    ASSERT_TRUE(payload.has_value()) << name << ": " << payload.error();
    EXPECT_TRUE(payload->bytes == new_file) << name;
    EXPECT_EQ(fetch::delivery_text(payload->delivery), "Patch { bytes: 4242 }");
  }
  EXPECT_TRUE(log.empty());
  // The absence of this request shows that the patch replaced the full download instead of
  // preceding it.
  EXPECT_FALSE(server.was_requested("/f/new.zst"));
}

TEST_F(LayerFiles, UnusablePatchesFallBackToTheFullDownload) {
  std::string cli_patch = read_text(dir / "cli.patch");
  std::string wide = big_window_patch(old_file, new_file);
  std::string wide_sized = with_content_size(wide, static_cast<uint32_t>(new_file.size()));
  for (const auto& frame : {wide, wide_sized}) {
    // The zstd tool agrees: the frame is sound but needs a window beyond the default limit.
    write_text(dir / "wide.patch", frame);
    // Without --long the tool keeps to its default window limit and must fail here; with --long=28
    // below it decodes the same frame. The fallback is thus caused by the limit and not by a
    // damaged frame.
    auto refused = run_process({kZstd, "-d", "-q", "-f", "--patch-from=" + (dir / "old").string(),
                                (dir / "wide.patch").string(), "-o", (dir / "wide.out").string()});
    EXPECT_NE(refused.status, 0);
    run_ok({kZstd, "-d", "-q", "-f", "--long=28", "--patch-from=" + (dir / "old").string(),
            (dir / "wide.patch").string(), "-o", (dir / "wide.out").string()});
    ASSERT_TRUE(read_text(dir / "wide.out") == new_file);
  }

  manifest::Patch wrong_digest = patch_entry("cli.patch", cli_patch);
  // The patch itself would apply, so a fallback here shows that its digest is checked first.
  wrong_digest.sha256 = fetch::sha256_hex("something else");
  manifest::Patch missing{"1.0.0", server.url("/f/missing.patch"), fetch::sha256_hex(""), 1};
  struct Case {
    manifest::Patch patch;
    std::string reason;  // exact, or a prefix when it ends with ": "
  };
  // The patches fail at different stages: digest, fetch, output check and decoding. Whatever the
  // stage, the layer must still arrive in full, with one log line giving the reason.
  const Case cases[] = {
      {wrong_digest, "patch file hash mismatch"},
      {missing, server.url("/f/missing.patch") + ": HTTP 404"},
      {patch_entry("other.patch", read_text(dir / "other.patch")),
       "patch output does not match the release hash"},
      {patch_entry("garbage.patch", "not a zstd frame"), "patch did not apply: Unknown frame descriptor"},
      {patch_entry("wide.patch", wide), "patch did not apply: Frame requires too much memory for decoding"},
      {patch_entry("wide-sized.patch", wide_sized),
       "patch did not apply: Frame requires too much memory for decoding"},
  };
  for (const auto& c : cases) {
    log.clear();
    auto payload = fetch(spec({c.patch}), base());
    ASSERT_TRUE(payload.has_value()) << c.reason << ": " << payload.error();
    EXPECT_TRUE(payload->bytes == new_file);
    // The size reported for a full download is what travelled, the compressed file, and not the
    // size of the result.
    EXPECT_EQ(fetch::delivery_text(payload->delivery),
              "Full { bytes: " + std::to_string(compressed.size()) + " }");
    ASSERT_EQ(log.size(), 1u) << c.reason;
    EXPECT_EQ(log[0], "patch not used (" + c.reason + "): full download");
  }

  // The cli patch against another installed file: it decodes to something else or not at all.
  log.clear();
  // The same length as the real old file, and the same version is claimed for it, so neither can
  // give the difference away.
  std::string other_base = random_bytes(old_file.size(), 9);
  auto payload = fetch(spec({patch_entry("cli.patch", cli_patch)}), fetch::InstalledBase{"1.0.0", other_base});
  ASSERT_TRUE(payload.has_value()) << payload.error();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("patch not used (patch did not apply: ") ||
              log[0] == "patch not used (patch output does not match the release hash): full download")
      << log[0];
}

TEST_F(LayerFiles, OnlyTheFirstPatchForTheInstalledVersionIsTried) {
  manifest::Patch broken = patch_entry("broken.patch", "broken");
  broken.sha256 = fetch::sha256_hex("not it");
  manifest::Patch good = patch_entry("cli.patch", read_text(dir / "cli.patch"));
  manifest::Patch elsewhere = patch_entry("tool.patch", read_text(dir / "tool.patch"), "0.9.0");

  // The first entry is for 0.9.0 and is passed over, the second matches 1.0.0 but has a wrong
  // digest, and the third would work. One failed patch is enough to turn to the full download, so
  // the third is not tried.
  auto payload = fetch(spec({elsewhere, broken, good}), base());
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_EQ(log, std::vector<std::string>{"patch not used (patch file hash mismatch): full download"});
  EXPECT_FALSE(server.was_requested("/f/cli.patch"));
  EXPECT_FALSE(server.was_requested("/f/tool.patch"));

  // No patch for this version, or no base: straight to the full download, nothing logged.
  log.clear();
  // Versions have to match exactly: "1.0" does not select a patch made from "1.0.0". The second
  // round has no installed file at all.
  for (auto installed : {std::optional<fetch::InstalledBase>{{"1.0", old_file}},
                         std::optional<fetch::InstalledBase>{}}) {
    auto full = fetch(spec({good}), installed);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_TRUE(std::holds_alternative<fetch::FullDelivery>(full->delivery));
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(server.was_requested("/f/cli.patch"));
}

TEST_F(LayerFiles, FullDownloadsAreProvenOrRefused) {
  // Uncompressed (the web archive, the shell): the digest covers the file itself.
  std::string plain_url = server.put("plain", new_file);
  // With the last field false the bytes are used as they arrive, so here the digest and the
  // reported size belong to the served file itself.
  auto plain = fetch({plain_url, fetch::sha256_hex(new_file), {}, false}, std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(fetch::delivery_text(plain->delivery), "Full { bytes: " + std::to_string(new_file.size()) + " }");

  const std::string mismatch = "the download does not match the signed hash";
  struct Case {
    fetch::DownloadSpec spec;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // The tampered file is one byte longer and the short one lacks its first byte; both differ from
  // the signed file in length and content. There are no patches in these entries, so nothing is
  // left to fall back to and the error reaches the caller.
  const Case cases[] = {
      // The engine's digest is of the decompressed file, not of what travels.
      {{full_url, fetch::sha256_hex(compressed), {}, true}, mismatch},
      {{plain_url, fetch::sha256_hex(new_file), {}, true}, "the download does not decompress: "},
      {{server.put("tampered", new_file + "x"), fetch::sha256_hex(new_file), {}, false}, mismatch},
      {{server.put("short", new_file.substr(1)), fetch::sha256_hex(new_file), {}, false}, mismatch},
      {{server.url("/f/absent"), fetch::sha256_hex(new_file), {}, false}, server.url("/f/absent") + ": HTTP 404"},
      {{server.url("/truncated"), fetch::sha256_hex(std::string(1000, 'x')), {}, false}, server.url("/truncated") + ": "},
      {{"ftp://127.0.0.1/new", fetch::sha256_hex(new_file), {}, false}, "ftp://127.0.0.1/new: not an http(s) url"},
  };
  for (const auto& c : cases) {
    auto result = fetch(c.spec, std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.spec.url;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    else
      EXPECT_EQ(result.error(), c.error);
  }

  // A body beyond the limit is cut while it arrives and then fails its digest.
  fetch::HttpsFetcher capped(new_file.size() - 1);
  // Called directly because the fixture's helper uses its own client, which has no such limit. The
  // cap of 580021 bytes loses the last byte, the client reports success, and the digest turns that
  // into a failure.
  auto cut = fetch::fetch_layer(capped, {plain_url, fetch::sha256_hex(new_file), {}, false},
                                 std::nullopt, [](const std::string&) {});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), mismatch);
}
