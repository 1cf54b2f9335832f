// Fetching the signed manifest and a layer's payload. Whatever comes back from here has
// passed its check: a manifest its signature, a payload the SHA-256 of the signed manifest.
// No partial payload is ever returned. Everything is held in memory; no file is written.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ota/fetch/fetcher.h"
#include "ota/manifest/manifest.h"
#include "ota/manifest/pinned_keys.h"

namespace vorel::ota::fetch {

// Nothing: the server has no release for this asset (its manifest address answered 404),
// which the driver treats as up to date. Other failures: the fetcher's message,
// "the manifest is not text", or the message of verify_manifest.
std::expected<std::optional<manifest::Manifest>, std::string> fetch_manifest(
    const Fetcher& fetcher, std::string_view base, std::string_view asset,
    const manifest::PinnedKeys& keys);

// What fetch_layer is asked for.
struct DownloadSpec {
  std::string url;
  std::string sha256;  // of the payload, from the signed manifest; either case
  std::vector<manifest::Patch> patches;
  bool compressed = false;  // the full download is a zstd stream of the payload
};

// The installed version of the layer and the bytes of its installed file: the base a patch
// applies to. The caller reads them (for the engine, from the component store or the
// resources folder) and keeps `data` alive during the call; it is referenced, not copied.
struct InstalledBase {
  std::string version;
  std::string_view data;
};

// How a payload was obtained, for the update log.
struct PatchDelivery {
  uint64_t bytes = 0;  // the size the manifest lists for the patch
};
struct FullDelivery {
  uint64_t bytes = 0;  // the bytes received, before any decompression
};
using Delivery = std::variant<PatchDelivery, FullDelivery>;

// "Patch { bytes: N }" or "Full { bytes: N }".
std::string delivery_text(const Delivery& delivery);

struct Payload {
  std::string bytes;
  Delivery delivery;
};

// Receives the lines that fetch_layer writes to the update log.
using UpdateLog = std::function<void(const std::string&)>;

// With a base and a patch whose `from` is the base's version (the first such in manifest
// order): the patch file, proven by its own digest, decoded against the base and proven by
// the payload digest. Any fault of the patch is logged as
// "patch not used (" + reason + "): full download" and the full download follows.
// The full download: the fetcher's message on failure; for `compressed`,
// "the download does not decompress: " + decoder error; a payload whose digest differs:
// "the download does not match the signed hash".
std::expected<Payload, std::string> fetch_layer(const Fetcher& fetcher, const DownloadSpec& spec,
                                                const std::optional<InstalledBase>& base,
                                                const UpdateLog& log);

}  // namespace vorel::ota::fetch
