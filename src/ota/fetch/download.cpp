/*
 * Turns what the signed manifest says about a layer into checked payload bytes, and obtains that
 * manifest in the first place. A layer is first tried as a patch on the installed file and
 * otherwise downloaded whole. Both paths hash the finished payload against the same spec.sha256,
 * so the caller gets the same bytes whichever path ran. A patch failure ends in a log line, while
 * a failure of the full download is returned to the caller.
 */
#include "ota/fetch/download.h"

#include <algorithm>

#include "ota/fetch/digest.h"
#include "ota/fetch/update_base.h"
#include "ota/fetch/zstd_decode.h"
#include "ota/manifest/verify.h"
#include "platform/utf8.h"

namespace vorel::ota::fetch {

namespace {

// The payload built from the patch, or the reason the patch is not used.
std::expected<std::string, std::string> apply_patch(const Fetcher& fetcher,
                                                    const manifest::Patch& patch,
                                                    const InstalledBase& base,
                                                    std::string_view payload_sha256) {
  auto file = fetcher.get(patch.url);
  if (!file) return std::unexpected(file.error());
  // Checked before decoding, so the decoder runs only on the patch bytes that the manifest lists.
  if (!same_digest(sha256_hex(*file), patch.sha256))
    return std::unexpected("patch file hash mismatch");
  // The installed bytes serve as the decoder's prefix. Output beyond the limit comes back cut, not
  // as an error, and the hash check below then refuses it.
  auto output = decode_zstd(*file, base.data, kMaxBodyBytes);
  if (!output) return std::unexpected("patch did not apply: " + output.error());
  if (!same_digest(sha256_hex(*output), payload_sha256))
    return std::unexpected("patch output does not match the release hash");
  return output;
}

std::expected<Payload, std::string> download_full(const Fetcher& fetcher,
                                                  const DownloadSpec& spec) {
  auto body = fetcher.get(spec.url);
  if (!body) return std::unexpected(body.error());
  // Taken before the body is decoded or moved away, because the log reports bytes received, not
  // payload size.
  uint64_t received = body->size();
  std::string payload;
  if (spec.compressed) {
    auto decoded = decode_zstd(*body, {}, kMaxBodyBytes);
    if (!decoded) return std::unexpected("the download does not decompress: " + decoded.error());
    payload = std::move(*decoded);
  } else {
    payload = std::move(*body);
  }
  // The hash covers the payload after decompression, so a body or output cut at the limit is also
  // refused here.
  if (!same_digest(sha256_hex(payload), spec.sha256))
    return std::unexpected("the download does not match the signed hash");
  return Payload{std::move(payload), FullDelivery{received}};
}

}  // namespace

std::expected<std::optional<manifest::Manifest>, std::string> fetch_manifest(
    const Fetcher& fetcher, std::string_view base, std::string_view asset,
    const manifest::PinnedKeys& keys) {
  // One byte beyond the envelope limit is enough to refuse a body as too large.
  auto body = fetcher.get(manifest_url(base, asset), manifest::kMaxEnvelopeBytes + 1);
  if (!body) {
    // The status reaches this point only as text, so this depends on the "HTTP " + status wording
    // of request_error; changing that wording would turn "no release" into an error.
    if (body.error().find("HTTP 404") != std::string::npos) return std::nullopt;
    return std::unexpected(body.error());
  }
  if (!platform::is_valid_utf8(*body)) return std::unexpected("the manifest is not text");
  auto verified = manifest::verify_manifest(*body, keys);
  if (!verified) return std::unexpected(verified.error());
  return std::move(*verified);
}

std::string delivery_text(const Delivery& delivery) {
  if (auto* patch = std::get_if<PatchDelivery>(&delivery))
    return "Patch { bytes: " + std::to_string(patch->bytes) + " }";
  return "Full { bytes: " + std::to_string(std::get<FullDelivery>(delivery).bytes) + " }";
}

std::expected<Payload, std::string> fetch_layer(const Fetcher& fetcher, const DownloadSpec& spec,
                                                const std::optional<InstalledBase>& base,
                                                const UpdateLog& log) {
  if (base) {
    // Versions are compared as exact strings. With patches from "1.1" and "1.2", a base of "1.2"
    // takes the second; a base of "1.0" matches none and goes to the full download without a log
    // line.
    auto patch = std::ranges::find(spec.patches, base->version, &manifest::Patch::from);
    if (patch != spec.patches.end()) {
      auto output = apply_patch(fetcher, *patch, *base, spec.sha256);
      if (output) return Payload{std::move(*output), PatchDelivery{patch->size}};
      log("patch not used (" + output.error() + "): full download");
    }
  }
  return download_full(fetcher, spec);
}

}  // namespace vorel::ota::fetch
