/*
 * Turns the VOREL_SHELL_VERSION macro into the constant other code links against.
 */
#include "config/version.h"

namespace vorel::config {

const std::string_view kShellVersion = VOREL_SHELL_VERSION;

}  // namespace vorel::config
