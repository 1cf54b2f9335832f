// The install folder of the running shell and the folders beside it that a swap uses:
// "<install>.new" (the unpacked new version), ".new-dir" (an unpack in progress), ".prev"
// (the previous version's entries during a trial) and ".bad" (a failed version set aside).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::ota::swap {

// The executable that starts the shell inside an install folder.
inline constexpr std::string_view kLauncherName = "vorel";

// The path's parent (or ".") joined with a tagged name: "<name>.<tag>" for an existing
// folder or a name without extension, "<stem>.<tag>.<ext>" otherwise; "vorel" stands in
// for a path without a usable final name.
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view tag);

// Removes whatever is at the path: a folder (not a link) with its whole tree, anything else
// as a file. Nothing there is fine; errors are ignored.
void remove_path(const std::filesystem::path& path);

// The executable's folder, when it is a folder that updates itself (the desktop module lies
// beside the executable) and this process can create a file in it (a probe file is created
// and removed); nothing for an installed tree, whose files the package manager owns, and
// for a folder this process cannot write.
std::optional<std::filesystem::path> writable_install_dir(const std::filesystem::path& executable);

// For a folder, its launcher (the executable "vorel" inside it); any other path unchanged.
std::filesystem::path launcher_path(const std::filesystem::path& path);

// Starts the install folder's launcher with the single argument --after-update, on this
// process's own standard streams, without waiting for it. The start error, if any.
std::expected<void, std::string> relaunch(const std::filesystem::path& install_dir);

// The names in the folder, in ascending byte order; empty when it cannot be listed.
std::vector<std::string> list_entry_names(const std::filesystem::path& folder);

// Renames `from` to `to`; the OS error text on failure.
std::expected<void, std::string> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether anything, a dangling link included, is at the path.
bool exists_at(const std::filesystem::path& path);

}  // namespace vorel::ota::swap
