// The folder the user picked, tidied before it goes to the page.
#pragma once

#include <optional>
#include <string>

namespace vorel::shell {

// Trailing carriage returns and line feeds go, then trailing "/" and "\". A separator that
// directly follows ":" stays (a drive root such as "C:\"), and so does a path that is a
// separator alone (the root "/"). An empty result counts as no choice.
std::optional<std::string> tidy_folder_path(std::string path);

}  // namespace vorel::shell
