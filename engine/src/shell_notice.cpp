/*
 * Posts the name of a changed setting to the shell's render service with a connection of its own,
 * and turns each way of not getting a 200 into an error text.
 */
#include "shell_notice.h"

#include <httplib.h>

#include "json.h"

namespace vorel::engine_program {

std::expected<void, std::string> notify_settings_changed(const RenderShell& shell,
                                                         const std::string& key) {
  httplib::Client client(shell.base);
  if (!client.is_valid()) return std::unexpected("not an address: " + shell.base);
  client.set_connection_timeout(2);
  client.set_read_timeout(10);
  client.set_write_timeout(10);
  httplib::Headers headers = {{"authorization", "Bearer " + shell.token}};
  std::string body = json_text(Json{{"key", key}});
  auto answer = client.Post("/settings-changed", headers, body, "application/json");
  // The result is empty only when no HTTP answer came; an error status still counts as an answer
  // and is handled next.
  if (!answer) return std::unexpected("cannot reach " + shell.base + ": " + httplib::to_string(answer.error()));
  if (answer->status != 200)
    return std::unexpected(shell.base + " answered " + std::to_string(answer->status) + ": " + answer->body);
  return {};
}

}  // namespace vorel::engine_program
