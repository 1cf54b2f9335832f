#pragma once

#include <string_view>

namespace vorel::config {

// The shell's own version: printed by --version, shown in the About box, given to the
// engine and compared by the updater. A build setting (VOREL_VERSION), defined in its own
// small library so that a program can be linked again as another version.
extern const std::string_view kShellVersion;

// The product name put in for {app} in every shell text.
inline constexpr std::string_view kAppName = "Vorel";

}  // namespace vorel::config
