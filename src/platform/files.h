// Whole-file reads and writes. Errors are OS error texts ("message (os error N)"), or say
// what was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::platform {

// Reads whatever the path names, a pipe too: for files that the user names to us.
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// The whole of a regular file, for files that others can put in place (a served folder, a
// user's images): the open never waits, and anything but a regular file (a FIFO, a device,
// a folder) is refused as "not a regular file" instead of holding the caller until someone
// writes to it. A file of more than `limit` bytes is refused as "larger than N bytes", found
// before it is read and again if it grew while it was read.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file,
                                                          std::size_t limit = SIZE_MAX);

// At most the first `count` bytes of a regular file, with the rules of read_regular_file:
// enough to tell what a file holds without reading all of it.
std::expected<std::string, std::string> read_regular_file_head(const std::filesystem::path& file,
                                                               std::size_t count);

// Whether `file` lies below the folder `root` (`root` itself is not below itself). Names are
// compared as this system compares them, one by one, so `..` and links must be gone first:
// pass canonical paths.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file);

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

// Adds `bytes` at the end of the regular file `file`, creating it owner-only when it is
// missing; what the file holds stays as it is. The bytes go to the end in one write as long
// as the system takes them whole, so lines that several writers (threads or processes) add
// at once are never mixed. Anything but a regular file (a FIFO, a device, a folder) is
// refused, and never waited on: a FIFO without a reader is not a reason to hang.
std::expected<void, std::string> append_file(const std::filesystem::path& file, std::string_view bytes);

// Who may read and write a file that replace_file writes.
enum class FileAccess {
  KeepTarget,     // the permissions of the file being replaced; owner-only for a new file
  OwnerOnly,      // owner-only whatever the old file had: for files that hold a secret
  ReadableByAll,  // everyone may read, only the owner write, whatever the old file had
};

// A name beside `target` for replace_file's temporary file that no other writer uses at the
// same time, even several threads of this process: "<target>.tmp<process id>-<n>", n
// counting up within the process. A reader that cleans up after killed writers can tell the
// process by the name.
std::filesystem::path unique_temp_sibling(const std::filesystem::path& target);

// Replaces `target` atomically: the bytes go to `temp` (created or truncated, flushed to
// disk), which is then renamed over `target`. Readers see the old or the new file, never a
// part of one. On any failure `temp` is removed and `target` is left as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::filesystem::path& temp,
                                              std::string_view bytes,
                                              FileAccess access = FileAccess::KeepTarget);

}  // namespace vorel::platform
