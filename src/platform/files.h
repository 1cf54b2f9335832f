// Whole-file reads and writes. Errors are OS error texts ("message (os error N)").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::platform {

std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// Creates the folder with all missing parents; an existing folder is success.
std::expected<void, std::string> create_dirs(const std::filesystem::path& folder);

// Replaces `target` atomically: the bytes go to `temp` (created or truncated, flushed to
// disk), which is then renamed over `target`. Readers see the old or the new file, never a
// part of one. On any failure `temp` is removed and `target` is left as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temp,
                                              std::string_view bytes);

}  // namespace vorel::platform
