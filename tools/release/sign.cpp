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

int sign(Args args) {
  if (args.size() < 2 || args.size() > 3) return 2;
  if (sodium_init() < 0) return fail("libsodium cannot be initialised");
  auto secret = load_secret(args[0]);
  if (!secret) return fail(secret.error());
  auto text = read_input(args[1]);
  if (!text) return fail(text.error());
  if (auto manifest = ota::manifest::parse_manifest(*text); !manifest)
    return fail(args[1] + ": manifest: " + manifest.error());
  // The envelope carries the bytes as a JSON string: they must be text, or no shell could
  // read back exactly what was signed.
  if (!platform::is_valid_utf8(*text)) return fail(args[1] + ": manifest: not UTF-8 text");

  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text->data()), text->size(),
                       secret->data());
  sodium_memzero(secret->data(), secret->size());
  nlohmann::ordered_json envelope;
  envelope["manifest"] = *text;
  envelope["signature"] = ota::manifest::encode_base64(signature);
  std::string output = envelope.dump(2) + "\n";
  if (output.size() > ota::manifest::kMaxEnvelopeBytes)
    return fail(args[1] + ": the envelope would be " + std::to_string(output.size()) +
                " bytes; shells read at most " + std::to_string(ota::manifest::kMaxEnvelopeBytes));

  if (args.size() == 2) {
    std::cout << output;
    return 0;
  }
  auto written = write_output(args[2], output);
  return written ? 0 : fail(written.error());
}

}  // namespace vorel::release
