// Whole-file reads and writes. Errors are OS error texts ("message (os error N)").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::platform {

std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// The longest path, in bytes of its native form, that the system can open.
std::size_t max_path_length();

// The file that `file` stands for: the end of its chain of symbolic links, each relative
// target read from the folder of the link that holds it; `file` itself when it is not a link
// or cannot be looked at (the caller's own open or write then says why). A chain that ends
// at nothing, loops or is longer than the system itself follows is an error, so that a
// write never replaces the link or creates a file where a broken link points.
std::expected<std::filesystem::path, std::string> follow_links(const std::filesystem::path& file);

// Creates the folder with all missing parents; an existing folder is success.
std::expected<void, std::string> create_dirs(const std::filesystem::path& folder);

// Who may read and write a file that replace_file writes.
enum class FileAccess {
  KeepTarget,  // the permissions of the file being replaced; owner-only for a new file
  OwnerOnly,   // owner-only whatever the old file had: for files that hold a secret
};

// Replaces `target` atomically: the bytes go to `temp` (created or truncated, flushed to
// disk), which is then renamed over `target`. Readers see the old or the new file, never a
// part of one. On any failure `temp` is removed and `target` is left as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temp,
                                              std::string_view bytes,
                                              FileAccess access = FileAccess::KeepTarget);

}  // namespace vorel::platform
