// Unpacking the shell's release archive (a zip of the install folder) into a fresh folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::ota::swap {

// Unpacks every entry under `folder`, creating folders as needed and keeping the execute
// bit that an entry records. Refused, before the entry is written: a link or any other
// special entry, an absolute path and a path with a ".." step. Errors: "not a zip: ..."
// when the bytes are not a zip archive, "unzip: ..." for everything else. On error what
// was unpacked stays in `folder` for the caller to remove.
std::expected<void, std::string> unpack_app_archive(std::string_view zip, const std::filesystem::path& folder);

}  // namespace vorel::ota::swap
