// The per-user data folder that holds every file of the shell.
#pragma once

#include <filesystem>

namespace vorel::config {

// $VOREL_HOME when set and not empty (unchanged), else the user's data folder + "vorel",
// else the temporary folder + "vorel". Never fails, never creates anything.
std::filesystem::path data_dir();

}  // namespace vorel::config
