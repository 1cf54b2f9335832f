#pragma once

#include <string_view>

namespace vorel::config {

// The shell's own version: printed by --version, shown in the About box, given to the
// engine and compared by the updater.
inline constexpr std::string_view kShellVersion = "0.1.5";

// The product name put in for {app} in every shell text.
inline constexpr std::string_view kAppName = "Vorel";

}  // namespace vorel::config
