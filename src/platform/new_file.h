// Creating a file only when no file of that name exists, in one step, so that two writers
// racing for a name can never both get it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::platform {

// True when the empty file was created here; false when the name was already taken (by a
// file, a folder or anything else). Any other failure is the OS error text.
std::expected<bool, std::string> create_new_file(const std::filesystem::path& file);

}  // namespace vorel::platform
