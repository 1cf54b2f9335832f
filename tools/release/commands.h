// The commands of vorel-release. Each takes the arguments after its own name and returns
// the exit status: 0 success, 1 failure (reported on standard error), 2 usage error.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ota/manifest/signature.h"

namespace vorel::release {

using Args = std::span<const std::string>;

int keygen(Args args);
int sign(Args args);
int verify(Args args);
int digest(Args args);
int patch(Args args);
int check(Args args);
int publish(Args args);
int bundle(Args args);

// Helpers shared by the commands.

// Prints "vorel-release: " + message to standard error; returns 1.
int fail(std::string_view message);

// The whole file, or "<file>: <os error>".
std::expected<std::string, std::string> read_input(const std::filesystem::path& file);

// Replaces the file atomically (a temporary sibling renamed over it).
std::expected<void, std::string> write_output(const std::filesystem::path& file,
                                              std::string_view bytes);

// SHA-256 of a file read in pieces (release files may be larger than is comfortable to hold
// whole), or "<file>: <os error>".
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& file);

struct SignedManifest {
  std::string envelope;                  // the envelope file's text
  ota::manifest::PublicKey public_key;  // of the key that signed it
};

// The manifest text, read first as shells read it (a manifest they would refuse is never
// signed), signed with the secret key in `key_file` and embedded as a JSON string in an
// envelope. Errors about the manifest start with `manifest_name`.
std::expected<SignedManifest, std::string> sign_manifest(const std::string& key_file,
                                                        std::string_view text,
                                                        const std::string& manifest_name);

}  // namespace vorel::release
