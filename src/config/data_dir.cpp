/*
 * Tries the locations in order and returns the first one available, so an empty VOREL_HOME counts
 * as unset.
 */
#include "config/data_dir.h"

#include "platform/env.h"

namespace vorel::config {

std::filesystem::path data_dir() {
  if (auto home = platform::env_var("VOREL_HOME"); home && !home->empty()) return *home;
  if (auto root = platform::user_data_root()) return *root / "vorel";
  return platform::temp_dir() / "vorel";
}

}  // namespace vorel::config
