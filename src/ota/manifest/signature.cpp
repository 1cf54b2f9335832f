#include "ota/manifest/signature.h"

#include <sodium.h>

namespace vorel::ota::manifest {

namespace {

// The library must pick its code paths once before first use; later calls are cheap.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

bool is_curve_point(const PublicKey& key) {
  ensure_sodium();
  // Adding the neutral element decodes both operands and checks that they lie on the curve,
  // without the subgroup and small-order checks of crypto_core_ed25519_is_valid_point.
  PublicKey neutral{};
  neutral[0] = 1;
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), neutral.data()) == 0;
}

bool verify_strict(const PublicKey& key, std::string_view message, const Signature& signature) {
  ensure_sodium();
  // libsodium's verification (without ED25519_COMPAT) refuses a non-canonical S, a
  // small-order R, a non-canonical or small-order key, and compares R without the cofactor.
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace vorel::ota::manifest
