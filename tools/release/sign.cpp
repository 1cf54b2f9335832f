// sign <secret-key-file> <manifest.json> [<envelope-file>]: the manifest file's exact bytes,
// signed, embedded as a JSON string in an envelope. The manifest is read first as shells
// read it, so that a manifest they would refuse is never published.
#include <sodium.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "ota/manifest/base64.h"
#include "ota/manifest/manifest.h"
#include "platform/utf8.h"

namespace vorel::release {

namespace {

// The secret key from its seed, written by keygen as 64 hexadecimal digits.
std::expected<std::array<unsigned char, crypto_sign_SECRETKEYBYTES>, std::string> load_secret(
    const std::string& file) {
  auto text = read_input(file);
  if (!text) return std::unexpected(text.error());
  unsigned char seed[crypto_sign_SEEDBYTES];
  std::size_t length = 0;
  const char* end = nullptr;
  bool decoded = sodium_hex2bin(seed, sizeof seed, text->data(), text->size(), nullptr, &length,
                                &end) == 0;
  std::string_view rest(end ? end : text->data(), text->data() + text->size());
  if (!decoded || length != sizeof seed || rest.find_first_not_of(" \t\r\n") != std::string::npos)
    return std::unexpected(file + ": not a secret key (64 hexadecimal digits)");
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret.data(), seed);
  sodium_memzero(seed, sizeof seed);
  return secret;
}

}  // namespace

std::expected<SignedManifest, std::string> sign_manifest(const std::string& key_file,
                                                        std::string_view text,
                                                        const std::string& manifest_name) {
  if (sodium_init() < 0) return std::unexpected("libsodium cannot be initialised");
  if (auto manifest = ota::manifest::parse_manifest(text); !manifest)
    return std::unexpected(manifest_name + ": manifest: " + manifest.error());
  // The envelope carries the bytes as a JSON string: they must be text, or no shell could
  // read back exactly what was signed.
  if (!platform::is_valid_utf8(text))
    return std::unexpected(manifest_name + ": manifest: not UTF-8 text");
  auto secret = load_secret(key_file);
  if (!secret) return std::unexpected(secret.error());

  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       secret->data());
  SignedManifest result;
  crypto_sign_ed25519_sk_to_pk(result.public_key.data(), secret->data());
  sodium_memzero(secret->data(), secret->size());
  nlohmann::ordered_json envelope;
  envelope["manifest"] = std::string(text);
  envelope["signature"] = ota::manifest::encode_base64(signature);
  result.envelope = envelope.dump(2) + "\n";
  if (result.envelope.size() > ota::manifest::kMaxEnvelopeBytes)
    return std::unexpected(manifest_name + ": the envelope would be " +
                           std::to_string(result.envelope.size()) +
                           " bytes; shells read at most " +
                           std::to_string(ota::manifest::kMaxEnvelopeBytes));
  return result;
}

int sign(Args args) {
  if (args.size() < 2 || args.size() > 3) return 2;
  auto text = read_input(args[1]);
  if (!text) return fail(text.error());
  auto signed_manifest = sign_manifest(args[0], *text, args[1]);
  if (!signed_manifest) return fail(signed_manifest.error());
  if (args.size() == 2) {
    std::cout << signed_manifest->envelope;
    return 0;
  }
  auto written = write_output(args[2], signed_manifest->envelope);
  return written ? 0 : fail(written.error());
}

}  // namespace vorel::release
