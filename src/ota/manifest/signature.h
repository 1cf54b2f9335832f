// Ed25519 signatures, verified strictly: the scalar half must be below the group order,
// the point half and the public key must decode and must not be of small order, and the
// equation is checked without the cofactor. So one message, key and signature either
// verify everywhere or nowhere, and no signature can be re-spelled into another valid one.
#pragma once

#include <array>
#include <string_view>

namespace vorel::ota::manifest {

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// True when the 32 bytes decode to a point of the curve (any order; the strict rules for
// the key apply when a signature is verified against it).
bool is_curve_point(const PublicKey& key);

bool verify_strict(const PublicKey& key, std::string_view message, const Signature& signature);

}  // namespace vorel::ota::manifest
