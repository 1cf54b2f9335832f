/*
 * Fills the version, data folder and menu name into the About text, and shows it from a detached
 * thread.
 */
#include "shell/window/about.h"

#include <thread>

#include "config/texts.h"
#include "config/version.h"

namespace vorel::shell {

std::string about_text(const std::filesystem::path& data_dir) {
  using config::TextId;
  const std::string menu = config::shell_text(TextId::ConnectAiApp);
  return config::shell_text(TextId::AboutText,
                            {{"version", config::kShellVersion}, {"path", data_dir.string()}, {"menu", menu}});
}

void show_about_box(const std::filesystem::path& data_dir) {
  // The lambda holds its own copy of the path, since the caller's reference may be gone before the
  // thread reads it.
  std::thread([data_dir] { config::show_message(about_text(data_dir), false); }).detach();
}

}  // namespace vorel::shell
