// Where a download goes: the suggested name in the Downloads folder, or "name (2).ext",
// "name (3).ext"... when the name is taken. The name is reserved by creating the file
// exclusively before the browser is given it: two downloads of one name at once must get
// two files, and the browser deletes an existing file when its own create fails.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vorel::shell {

// The name to save under: the browser's suggestion, "download" when it suggests none.
// "/" and NUL, which no file name may hold, become "_" so the file stays in its folder.
std::string download_file_name(std::string_view suggested);

// Stem and extension: the extension runs from the last "." to the end, and there is none
// when the name has no "." after its first character, or is "..".
std::pair<std::string, std::string> split_extension(std::string_view name);

// "{stem} ({number}){extension}".
std::string numbered_name(std::string_view name, unsigned number);

// Tries `name`, then the numbered names from 2 upward, in `folder`, asking `reserve` to
// take each: true when it took it, false when the name exists, an error otherwise (which
// ends the walk). The reserved path, or that error.
using NameReserver = std::function<std::expected<bool, std::string>(const std::filesystem::path&)>;
std::expected<std::filesystem::path, std::string> reserve_download_path(
    const std::filesystem::path& folder, std::string_view name, const NameReserver& reserve);

}  // namespace vorel::shell
