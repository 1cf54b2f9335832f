// The About box: version, data folder and where AI apps connect, shown on a thread of its
// own so that the window stays responsive while it is open. Several may be open at once.
#pragma once

#include <filesystem>
#include <string>

namespace vorel::shell {

// The box's text in the current shell language.
std::string about_text(const std::filesystem::path& data_dir);

// Starts the thread that shows the box; returns at once.
void show_about_box(const std::filesystem::path& data_dir);

}  // namespace vorel::shell
