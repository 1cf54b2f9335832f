// The main browser's downloads: each one goes to the user's Downloads folder (the data
// folder when there is none) under its own reserved name (download_name.h).
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace vorel::shell {

// The folder downloads go to: the user's Downloads folder, else the data folder.
std::filesystem::path download_folder(const std::filesystem::path& data_dir);

void install_download_handler(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace vorel::shell
