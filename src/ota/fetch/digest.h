// The digests of the update code: SHA-256 (platform/sha256.h), and how a manifest's are compared.
#pragma once

#include <string_view>

#include "platform/sha256.h"

namespace vorel::ota::fetch {

using platform::Sha256;
using platform::sha256_hex;

// Equal length and equal digits, ignoring ASCII case: a manifest may write either case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace vorel::ota::fetch
