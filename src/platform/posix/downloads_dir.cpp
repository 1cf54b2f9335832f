/*
 * Reads user-dirs.dirs, lets xdg_download_dir pick the entry and checks the result on disk; an
 * unreadable file, a text without a valid entry and an entry that is no folder all lead to the
 * same fallback.
 */
#include "platform/downloads_dir.h"

#include "platform/env.h"
#include "platform/files.h"

namespace vorel::platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
  // With an error_code, a path that cannot be looked at gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::filesystem::path config_root(const std::filesystem::path& home) {
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  return home / ".config";
}

}  // namespace

std::optional<std::filesystem::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto text = read_file(config_root(*home) / "user-dirs.dirs")) {
    if (auto dir = xdg_download_dir(*text, *home); dir && is_folder(*dir)) return dir;
  }
  if (is_folder(*home / "Downloads")) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace vorel::platform
