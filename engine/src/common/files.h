// Small file helpers: whole-file reads, and writes that readers never see half done.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::engine_program {

// The system's message for an error number, as "message (os error N)".
std::string os_error_text(int code);

// Whether `file` lies below `root`, both canonical (symbolic links already followed).
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& file);

// The whole file, or "<path>: <os error>". A file of more than `limit` bytes is an error too,
// found before it is read, and so is anything but a regular file (a FIFO, a device).
std::expected<std::string, std::string> read_file(const std::filesystem::path& file,
                                                  std::size_t limit = std::string().max_size());

// At most the first `count` bytes of a regular file, or "<path>: <why>".
std::expected<std::string, std::string> read_file_head(const std::filesystem::path& file, std::size_t count);

// Writes the bytes to a temporary sibling of `target` and renames it over `target`, so a
// reader sees either the old file or the new one. The temporary name carries the process id
// and a per-process counter, so concurrent writers never share one. The new file gets
// `mode` (0600 for a file that holds a secret).
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes, unsigned mode = 0644);

}  // namespace vorel::engine_program
