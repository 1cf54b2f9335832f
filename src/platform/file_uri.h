// The file:// address of a local file or folder, as the system's default handlers take it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::platform {

// "file://" and the absolute path, each of its names percent-encoded (a blank, "#", "?" or
// "%" in a folder's name stays part of the name; bytes that are not UTF-8 go as they are
// on disk). The error says why there is none: the path is empty, relative or holds a NUL.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path);

}  // namespace vorel::platform
