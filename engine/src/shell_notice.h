// Tells the shell's render service that a key of settings.json changed, so that the shell
// reloads what it reads from the file (its language).
#pragma once

#include <expected>
#include <string>

namespace vorel::engine_program {

struct RenderShell {
  std::string base;   // "http://127.0.0.1:<port>", from VOREL_RENDER_SHELL
  std::string token;  // from VOREL_RENDER_SHELL_TOKEN
};

// POST <base>/settings-changed with {"key": key} and the bearer token; succeeds only on a
// 200 answer.
std::expected<void, std::string> notify_settings_changed(const RenderShell& shell,
                                                         const std::string& key);

}  // namespace vorel::engine_program
