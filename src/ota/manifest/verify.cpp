/*
 * Takes a release envelope from text to manifest: split it, decode the signature, try the pinned
 * keys, and only then parse the manifest. Each step returns early on failure, so the later ones
 * can rely on what the earlier ones established.
 */
#include "ota/manifest/verify.h"

#include <algorithm>

#include "ota/manifest/base64.h"

namespace vorel::ota::manifest {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::expected<Manifest, std::string> verify_manifest(std::string_view envelope_text,
                                                     const PinnedKeys& keys) {
  auto envelope = parse_envelope(envelope_text);
  if (!envelope) return std::unexpected("envelope: " + envelope.error());

  auto decoded = decode_base64(trim(envelope->signature));
  if (!decoded) return std::unexpected("signature is not base64");
  Signature signature;
  if (decoded->size() != signature.size()) return std::unexpected("signature is not 64 bytes");
  // The array holds exactly 64 bytes, so the size check has to come before this copy.
  std::copy(decoded->begin(), decoded->end(), signature.begin());

  // Stops at the first key that verifies; an empty key list verifies nothing and is refused.
  bool verified = std::ranges::any_of(keys, [&](const PublicKey& key) {
    return verify_strict(key, envelope->manifest, signature);
  });
  if (!verified) return std::unexpected("signature does not verify");

  auto manifest = parse_manifest(envelope->manifest);
  if (!manifest) return std::unexpected("manifest: " + manifest.error());
  return manifest;
}

}  // namespace vorel::ota::manifest
