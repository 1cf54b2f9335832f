/*
 * Sends one JSON POST to the shell's render service and returns its status and body, or a sentence
 * saying why there is none. post_to_shell passes on whatever status came back;
 * notify_settings_changed goes through it and accepts 200 alone.
 */
#include "shell_client/shell_notice.h"

#include <httplib.h>

#include "common/json.h"

namespace vorel::engine_program {

std::expected<ShellAnswer, std::string> post_to_shell(const RenderShell& shell, const std::string& path,
                                                      const std::string& body, std::chrono::seconds read_timeout,
                                                      std::size_t max_body) {
  httplib::Client client(shell.base);
  if (!client.is_valid()) return std::unexpected("not an address: " + shell.base);
  client.set_connection_timeout(3);
  client.set_read_timeout(read_timeout);
  client.set_write_timeout(10);
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = {{"Authorization", "Bearer " + shell.token}, {"Content-Type", "application/json"}};
  request.body = body;
  ShellAnswer answer;
  bool too_long = false;
  // The body arrives in pieces and is measured before each append, so memory stays bounded. With
  // 65536 allowed and 65000 held, a piece of 600 is refused; exactly 65536 passes. The assignment
  // yields true, so its negation returns false, which makes httplib stop reading.
  request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (answer.body.size() + length > max_body) return !(too_long = true);
    answer.body.append(data, length);
    return true;
  };
  auto result = client.send(request);
  // Checked before the result, because stopping the receiver also makes send fail, which would
  // read as an unreachable service.
  if (too_long)
    return std::unexpected(shell.base + " answered with more than " + std::to_string(max_body) + " bytes");
  if (!result) return std::unexpected("cannot reach " + shell.base + ": " + httplib::to_string(result.error()));
  answer.status = result->status;
  return answer;
}

std::expected<void, std::string> notify_settings_changed(const RenderShell& shell,
                                                         const std::string& key) {
  auto answer = post_to_shell(shell, "/settings-changed", json_text(Json{{"key", key}}), std::chrono::seconds(10),
                              64 * 1024);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200)
    return std::unexpected(shell.base + " answered " + std::to_string(answer->status) + ": " + answer->body);
  return {};
}

}  // namespace vorel::engine_program
