// The user's Downloads folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorel::platform {

// XDG_DOWNLOAD_DIR from user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config) when it names an
// existing folder, else ~/Downloads when it exists; nothing otherwise.
std::optional<std::filesystem::path> downloads_dir();

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs text: a double-quoted value that is either
// "$HOME" followed by "/" and a path below the home folder, or an absolute path; the last
// valid entry wins. Nothing when there is none.
std::optional<std::filesystem::path> xdg_download_dir(std::string_view user_dirs_text,
                                                      const std::filesystem::path& home);

}  // namespace vorel::platform
