// The whole acceptance check of a release envelope. The signature is checked before the
// manifest is read: text that no pinned key signed is never parsed as a manifest.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ota/manifest/manifest.h"
#include "ota/manifest/pinned_keys.h"

namespace vorel::ota::manifest {

// In this order, the first failure wins:
//   "envelope: " + reader error      not one JSON object with string manifest and signature
//   "signature is not base64"        the trimmed signature is not canonical padded base64
//   "signature is not 64 bytes"
//   "signature does not verify"      no pinned key verifies it over the manifest's bytes
//   "manifest: " + reader error      the signed text is not a valid manifest
std::expected<Manifest, std::string> verify_manifest(std::string_view envelope_text,
                                                     const PinnedKeys& keys);

}  // namespace vorel::ota::manifest
