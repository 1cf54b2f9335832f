// The commands of vorel-release. Each takes the arguments after its own name and returns
// the exit status: 0 success, 1 failure (reported on standard error), 2 usage error.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vorel::release {

using Args = std::span<const std::string>;

int keygen(Args args);
int sign(Args args);
int verify(Args args);
int digest(Args args);
int patch(Args args);
int check(Args args);

// Helpers shared by the commands.

// Prints "vorel-release: " + message to standard error; returns 1.
int fail(std::string_view message);

// The whole file, or "<file>: <os error>".
std::expected<std::string, std::string> read_input(const std::filesystem::path& file);

// Replaces the file atomically (a temporary sibling renamed over it).
std::expected<void, std::string> write_output(const std::filesystem::path& file,
                                              std::string_view bytes);

}  // namespace vorel::release
