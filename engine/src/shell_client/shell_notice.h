// Requests to the shell's render service: telling it that a key of settings.json changed
// (so that the shell reloads what it reads from the file, its language), and the plain POST
// that the other requests (browse jobs) are made of.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace vorel::engine_program {

struct RenderShell {
  std::string base;   // "http://127.0.0.1:<port>", from VOREL_RENDER_SHELL
  std::string token;  // from VOREL_RENDER_SHELL_TOKEN
};

struct ShellAnswer {
  int status = 0;
  std::string body;
};

// POST <base><path> with the JSON body and the bearer token, one request per connection.
// An error when the service cannot be reached, does not answer within `read_timeout`, or
// answers with a body longer than `max_body` bytes.
std::expected<ShellAnswer, std::string> post_to_shell(const RenderShell& shell, const std::string& path,
                                                      const std::string& body, std::chrono::seconds read_timeout,
                                                      std::size_t max_body);

// POST <base>/settings-changed with {"key": key}; succeeds only on a 200 answer.
std::expected<void, std::string> notify_settings_changed(const RenderShell& shell,
                                                         const std::string& key);

}  // namespace vorel::engine_program
