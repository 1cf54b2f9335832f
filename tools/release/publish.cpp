// publish <secret-key-file> <manifest.json> <release-folder> [--base <url>]: lays out a
// release folder as the update server serves it:
//   <release-folder>/files/<name>              every file the manifest names by a plain name
//   <release-folder>/api/update/<asset>.json   the signed envelope
// A layer's or a patch's `url` that is a plain file name (found beside the manifest) is
// copied to files/ and becomes <base>/files/<name>. Its `sha256` and `size`, when missing or
// empty, are filled in from the file, with the digest that shells prove: the decompressed
// executable's for the engine, the file's own for everything else; values given must match
// the file. http(s) urls are left as they are, with the digest they state. The filled-in
// manifest is signed as `sign` signs, read back as shells read it, and only then written:
// the files first and the envelope last, so that no shell is offered a file before it is
// there.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "commands.h"
#include "json/read.h"
#include "ota/fetch/digest.h"
#include "ota/fetch/fetcher.h"
#include "ota/fetch/zstd_decode.h"
#include "ota/manifest/pinned_keys.h"
#include "ota/manifest/verify.h"
#include "platform/env.h"
#include "platform/percent.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorel::release {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

bool is_http_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// One name inside one folder: no step to another folder, no NUL.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_hex_digest(std::string_view digest) {
  return digest.size() == 64 && digest.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// What the digest of an entry covers.
enum class Digest {
  OfFile,          // the file as downloaded: the web archive, the app, a patch
  OfDecompressed,  // the decompressed payload: the engine's zstd full download
};

struct ReleaseFile {
  std::string name;
  fs::path source;
  uint64_t size = 0;
};

// Fills in the entries of one manifest and collects the files they name.
class Filler {
 public:
  Filler(fs::path manifest_dir, std::optional<std::string> base)
      : manifest_dir_(std::move(manifest_dir)), base_(std::move(base)) {}

  // One layer or patch; `what` names it in messages. An entry without a string `url` is
  // left to the manifest reader, which names the fault.
  std::expected<void, std::string> fill(Json& entry, const std::string& what, Digest digest);

  const std::vector<ReleaseFile>& files() const { return files_; }

 private:
  std::expected<void, std::string> fill_from_file(Json& entry, const std::string& what,
                                                  const std::string& name, Digest digest);

  fs::path manifest_dir_;
  std::optional<std::string> base_;
  std::vector<ReleaseFile> files_;
};

// The digest shells prove for the file, or a message that starts with the file.
std::expected<std::string, std::string> payload_digest(const fs::path& file, Digest digest) {
  if (digest == Digest::OfFile) return file_sha256(file);
  auto bytes = read_input(file);
  if (!bytes) return std::unexpected(bytes.error());
  constexpr uint64_t limit = ota::fetch::kMaxBodyBytes;
  auto payload = ota::fetch::decode_zstd(*bytes, {}, limit + 1);
  if (!payload)
    return std::unexpected(platform::path_to_utf8(file) +
                           ": the download does not decompress: " + payload.error());
  if (payload->size() > limit)
    return std::unexpected(platform::path_to_utf8(file) + ": decompresses to more than " +
                           std::to_string(limit) + " bytes, more than shells take");
  return ota::fetch::sha256_hex(*payload);
}

std::expected<void, std::string> Filler::fill(Json& entry, const std::string& what, Digest digest) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return {};
  const std::string url = entry["url"];
  if (!is_http_url(url)) {
    if (!is_plain_name(url))
      return std::unexpected(what + ": url " + json::quote(url) +
                             " is neither an http(s) address nor a plain file name");
    return fill_from_file(entry, what, url, digest);
  }
  // Not ours to read: the digest must come with it.
  const auto& sha256 = entry.contains("sha256") ? entry["sha256"] : Json();
  if (sha256.is_null() || sha256 == "")
    return std::unexpected(what + ": " + url +
                           " is not a file of this release, so its sha256 must be given");
  if (sha256.is_string() && !is_hex_digest(sha256.get<std::string>()))
    return std::unexpected(what + ": sha256 is not 64 hexadecimal digits");
  return {};
}

std::expected<void, std::string> Filler::fill_from_file(Json& entry, const std::string& what,
                                                        const std::string& name, Digest digest) {
  if (!base_) return std::unexpected(what + ": " + name + " is a file of this release: --base <url> is needed");
  const fs::path source = manifest_dir_ / fs::path(name);
  const std::string source_text = platform::path_to_utf8(source);
  std::error_code ec;
  const uint64_t size = fs::file_size(source, ec);
  if (ec) return std::unexpected(source_text + ": " + platform::os_error_text(ec.value()));
  if (size > ota::fetch::kMaxBodyBytes)
    return std::unexpected(source_text + ": shells read at most " +
                           std::to_string(ota::fetch::kMaxBodyBytes) + " bytes of a download");
  auto actual = payload_digest(source, digest);
  if (!actual) return std::unexpected(actual.error());

  Json& sha256 = entry["sha256"];
  if (sha256.is_null() || sha256 == "") {
    sha256 = *actual;
  } else if (sha256.is_string() && !ota::fetch::same_digest(sha256.get<std::string>(), *actual)) {
    std::string message = what + ": the sha256 given is not the digest of " + name;
    // The usual slip: the digest of the download itself instead of the engine's.
    if (digest == Digest::OfDecompressed) {
      if (auto of_file = file_sha256(source);
          of_file && ota::fetch::same_digest(sha256.get<std::string>(), *of_file))
        message += " (it is the compressed download's; the manifest lists the decompressed engine's)";
    }
    return std::unexpected(message + ": " + *actual);
  }
  Json& stated_size = entry["size"];
  if (stated_size.is_null() || stated_size == 0)
    stated_size = size;
  else if (stated_size.is_number_unsigned() && stated_size.get<uint64_t>() != size)
    return std::unexpected(what + ": the size given is not the size of " + name + ": " +
                           std::to_string(size));

  entry["url"] = *base_ + "/files/" + platform::percent_encode(name);
  if (std::ranges::none_of(files_, [&](const ReleaseFile& file) { return file.name == name; }))
    files_.push_back({name, source, size});
  return {};
}

// Every url entry of the manifest: the layers and their patches.
std::expected<void, std::string> fill_manifest(Json& manifest, Filler& filler) {
  if (!manifest.is_object()) return {};  // the manifest reader names the fault
  for (const char* layer : {"app", "engine", "web"}) {
    if (!manifest.contains(layer)) continue;
    Json& entry = manifest[layer];
    const std::string name(layer);
    auto filled = filler.fill(entry, name, name == "engine" ? Digest::OfDecompressed : Digest::OfFile);
    if (!filled) return filled;
    if (name == "web" || !entry.is_object() || !entry.contains("patches") || !entry["patches"].is_array())
      continue;
    std::size_t index = 0;
    for (Json& patch : entry["patches"]) {
      const bool has_from = patch.is_object() && patch.contains("from") && patch["from"].is_string();
      // Appended piece by piece: GCC 12 at -O3 takes `"#" + std::to_string(...)` for an
      // overlapping copy.
      std::string what = name + " patch ";
      what += has_from ? "from " : "#";
      what += has_from ? patch["from"].get<std::string>() : std::to_string(index);
      if (auto patched = filler.fill(patch, what, Digest::OfFile); !patched) return patched;
      ++index;
    }
  }
  return {};
}

// Copies under a temporary name and renames: a server never serves half a file.
std::expected<void, std::string> copy_file_atomically(const fs::path& source, const fs::path& target) {
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(platform::process_id());
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(platform::path_to_utf8(target) + ": " + platform::os_error_text(ec.value()));
  }
  return {};
}

}  // namespace

int publish(Args args) {
  std::vector<std::string> positional;
  std::optional<std::string> base;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--base") {
      positional.push_back(args[i]);
    } else if (i + 1 < args.size() && !base) {
      base = args[++i];
    } else {
      return 2;
    }
  }
  if (positional.size() != 3) return 2;
  if (base) {
    if (!is_http_url(*base) || !platform::is_valid_utf8(*base))
      return fail("--base takes an http(s) address");
    while (base->ends_with('/')) base->pop_back();
  }
  const std::string& key_file = positional[0];
  const std::string& manifest_file = positional[1];
  const fs::path folder(positional[2]);

  auto text = read_input(manifest_file);
  if (!text) return fail(text.error());
  auto manifest = json::read_ordered_json(*text, {.refuse_duplicate_keys = true});
  if (!manifest) return fail(manifest_file + ": manifest: " + manifest.error());
  Filler filler(fs::path(manifest_file).parent_path(), base);
  if (auto filled = fill_manifest(*manifest, filler); !filled)
    return fail(manifest_file + ": " + filled.error());

  auto signed_manifest = sign_manifest(key_file, manifest->dump(2) + "\n", manifest_file);
  if (!signed_manifest) return fail(signed_manifest.error());
  // Read back exactly as shells read it, with the signing key pinned.
  auto release = ota::manifest::verify_manifest(signed_manifest->envelope,
                                                {signed_manifest->public_key});
  if (!release) return fail("the envelope does not read back: " + release.error());
  if (!is_plain_name(release->asset))
    return fail(manifest_file + ": asset " + json::quote(release->asset) +
                " cannot name a file: it must be a plain name");

  const fs::path files_dir = folder / "files";
  const fs::path envelope_file = folder / "api" / "update" / (release->asset + ".json");
  for (const auto& dir : {files_dir, envelope_file.parent_path()})
    if (auto made = platform::create_dirs(dir); !made)
      return fail(platform::path_to_utf8(dir) + ": " + made.error());
  for (const auto& file : filler.files()) {
    if (auto copied = copy_file_atomically(file.source, files_dir / file.name); !copied)
      return fail(copied.error());
    std::cout << "wrote " << platform::path_to_utf8(files_dir / file.name) << " (" << file.size
              << " bytes)\n";
  }
  if (auto written = write_output(envelope_file, signed_manifest->envelope); !written)
    return fail(written.error());
  std::cout << "wrote " << platform::path_to_utf8(envelope_file) << ": release " << release->version
            << " for " << release->asset << ", signed\n";
  auto print_layer = [](std::string_view name, const auto& layer) {
    std::cout << "  " << name << ' ' << layer.version << ": " << layer.url << '\n';
  };
  auto print_patches = [](const std::vector<ota::manifest::Patch>& patches) {
    for (const auto& patch : patches) std::cout << "    patch from " << patch.from << ": " << patch.url << '\n';
  };
  if (release->app) {
    print_layer("app", *release->app);
    print_patches(release->app->patches);
  }
  if (release->engine) {
    print_layer("engine", *release->engine);
    print_patches(release->engine->patches);
  }
  if (release->web) print_layer("web", *release->web);

  // This tool pins what the shells built beside it pin: a key they do not know is worth a word.
  auto pinned = ota::manifest::parse_pinned_keys(ota::manifest::builtin_pinned_keys_text());
  if (pinned && !ota::manifest::verify_manifest(signed_manifest->envelope, *pinned))
    std::cerr << "vorel-release: note: the key is not one of the keys built into this tool; "
                 "shells built with those keys refuse this release\n";
  return 0;
}

}  // namespace vorel::release
