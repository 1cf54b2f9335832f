// Environment variables and the well-known folders of the current user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::platform {

// The variable's value, or nothing when it is not set (an empty value is returned as is).
std::optional<std::string> env_var(std::string_view name);

// The user's home: $HOME when set and absolute, else the password database.
std::optional<std::filesystem::path> home_dir();

// The home folder that the password database records for the current user, whatever
// $HOME says; nothing when there is no absolute one.
std::optional<std::filesystem::path> profile_dir();

// The per-user application data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Nothing when no home folder can be found.
std::optional<std::filesystem::path> user_data_root();

// The system-wide application data folders, in the order desktops search them: the
// absolute entries of $XDG_DATA_DIRS, else /usr/local/share and /usr/share. Windows has
// no counterpart and answers none.
std::vector<std::filesystem::path> system_data_roots();

// The system temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The running executable, or nothing when it cannot be determined.
std::optional<std::filesystem::path> current_exe();

// The decimal id of the current process.
unsigned long process_id();

// Whether a process with this id exists (possibly another user's).
bool process_exists(unsigned long id);

}  // namespace vorel::platform
