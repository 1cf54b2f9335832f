// The bundled web interface: which file answers which address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::engine_program {

// Whether a decoded request path is one of the interface's pages: "/" or under "/org/local".
bool is_app_page(std::string_view path);

// The file for a decoded request path, or nothing. "/" and every page under "/org/local"
// are the interface's index.html (it picks its view from the address); any other path names
// a file below the root. Paths with "." or ".." segments, backslashes or NUL bytes, and
// anything whose real location (symbolic links followed) is outside the root, get nothing.
std::optional<std::filesystem::path> web_file_for(const std::filesystem::path& root,
                                                  std::string_view request_path);

// The Content-Type for a file, by its extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace vorel::engine_program
