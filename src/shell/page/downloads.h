// The main browser's downloads: each one goes to the user's Downloads folder (the data
// folder when there is none) under its own reserved name (download_name.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace vorel::shell {

// The folder downloads go to: the user's Downloads folder, else the data folder.
std::filesystem::path download_folder(const std::filesystem::path& data_dir);

// Opens the folder downloads go to with `open`, which takes its file:// address; when empty,
// with the system's default handler for it (the file manager). A folder without an address
// is said on standard error.
void show_download_folder(const std::filesystem::path& data_dir, const std::function<void(const std::string&)>& open);

// The same for any folder: it is made first when missing (the crash reports' folder may not
// exist yet).
void show_folder(const std::filesystem::path& folder, const std::function<void(const std::string&)>& open);

void install_download_handler(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace vorel::shell
