// Arbitrary bytes as the update server's answer and the pieces read from it. The first
// byte picks the reader:
//   0 the envelope, and the whole check against the built-in keys;
//   1 a manifest text that the harness signs with a key of its own, checked end to end;
//   2 a manifest text read directly;
//   3 a pinned-keys text;
//   4 base64;
//   5 two versions, separated by a line feed.
// Beyond not crashing: whatever is accepted is one JSON value with only white space after
// it, a signed manifest reads as parse_manifest reads it, base64 is canonical both ways, and
// version comparisons are consistent.
#include <array>
#include <string>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "fuzz_support.h"
#include "ota/manifest/base64.h"
#include "ota/manifest/verify.h"
#include "ota/manifest/version.h"
#include "platform/utf8.h"

namespace {

namespace manifest = vorel::ota::manifest;
using vorel::fuzz::fail;

void envelope(std::string_view text) {
  static const auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text());
  if (!keys) fail("the built-in keys do not read");
  auto parsed = manifest::parse_envelope(text);
  if (parsed && !nlohmann::json::accept(text)) fail("an envelope that is not one JSON value was read");
  auto verified = manifest::verify_manifest(text, *keys);
  if (verified && !parsed) fail("a manifest verified from an envelope that does not read");
}

void signed_manifest(std::string_view text) {
  struct Signer {
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    manifest::PinnedKeys keys{1};
    Signer() {
      if (sodium_init() < 0) fail("libsodium does not start");
      std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
      seed.fill(7);
      crypto_sign_seed_keypair(keys[0].data(), secret.data(), seed.data());
    }
  };
  static const Signer signer;
  if (!vorel::platform::is_valid_utf8(text)) return;  // a JSON string cannot carry it
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       signer.secret.data());
  const std::string envelope_text =
      nlohmann::json{{"manifest", text}, {"signature", manifest::encode_base64(signature)}}.dump();
  auto verified = manifest::verify_manifest(envelope_text, signer.keys);
  auto direct = manifest::parse_manifest(text);
  if (verified.has_value() != direct.has_value() || (verified && *verified != *direct))
    fail("a signed manifest does not read as the manifest text reads");
}

void plain_manifest(std::string_view text) {
  if (manifest::parse_manifest(text) && !nlohmann::json::accept(text))
    fail("a manifest that is not one JSON value was read");
}

void pinned_keys(std::string_view text) {
  auto keys = manifest::parse_pinned_keys(text);
  if (!keys) return;
  if (keys->empty()) fail("an empty key list was accepted");
  for (const auto& key : *keys)
    if (!manifest::is_curve_point(key)) fail("a pinned key is not a curve point");
}

void base64(std::string_view text) {
  if (auto bytes = manifest::decode_base64(text); bytes && manifest::encode_base64(*bytes) != text)
    fail("base64 decoded from a text that is not the canonical encoding");
  auto round = manifest::decode_base64(manifest::encode_base64(text));
  if (!round || *round != text) fail("encoded bytes do not decode back");
}

void versions(std::string_view text) {
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos) return;
  const auto a = text.substr(0, cut), b = text.substr(cut + 1);
  if (manifest::is_newer(a, b) && manifest::is_newer(b, a)) fail("each version is newer");
  if (manifest::is_newer(a, b) && (manifest::at_least(a, b) || !manifest::at_least(b, a)))
    fail("is_newer and at_least disagree");
  if (manifest::parse_version(a) && !manifest::at_least(a, a)) fail("a version is below itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto text = vorel::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: envelope(text); break;
    case 1: signed_manifest(text); break;
    case 2: plain_manifest(text); break;
    case 3: pinned_keys(text); break;
    case 4: base64(text); break;
    default: versions(text); break;
  }
  return 0;
}
