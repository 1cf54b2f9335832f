// The release public keys built into the shell. Text format: one key a line as a free
// label, blanks, and 64 hexadecimal digits (only the last word is read); lines that are
// empty or start with "#" are comments; a carriage return before the line feed is dropped.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ota/manifest/signature.h"

namespace vorel::ota::manifest {

// In the order of the text: the first one that verifies a signature wins.
using PinnedKeys = std::vector<PublicKey>;

// Errors: "key is not hex: " + line, "key is not 32 bytes: " + line,
// "key is not a valid point: " + cause, "no key pinned".
std::expected<PinnedKeys, std::string> parse_pinned_keys(std::string_view text);

// The text compiled in from the build setting VOREL_PINNED_KEYS_FILE.
std::string_view builtin_pinned_keys_text();

}  // namespace vorel::ota::manifest
