// The render service's wire protocol, without the socket: what a request head asks for,
// and the bytes of an answer. One request per connection, always answered with
// "Connection: close"; bodies are read by content-length only.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::render_shell {

inline constexpr std::size_t kHeaderLimit = 16384;   // bytes buffered without a blank line
inline constexpr std::size_t kBodyLimit = 262144;

enum class Operation { Render, Browse, Settings };

// The operation's name, as the engine's environment lists it.
std::string_view operation_name(Operation operation);

// Which operations this shell serves.
struct ServedOperations {
  bool render = false;
  bool browse = false;
  bool settings = false;
};

// "browse,settings": the served names in the order render, browse, settings.
std::string served_list(ServedOperations served);

// An error answer: its status and the text of its `error`.
struct Refusal {
  int status = 400;
  std::string message;
};

struct AcceptedHead {
  Operation operation;
  std::size_t body_size = 0;
};

// The trimmed value of the first line whose name (before its first colon) is `name` in any
// ASCII letter case; lines without a colon are skipped.
std::optional<std::string_view> find_header(std::span<const std::string_view> lines, std::string_view name);

// Exactly "Bearer " + token; every byte is compared whatever the first difference.
bool is_authorized(std::optional<std::string_view> authorization, std::string_view token);

// The operation that a request line names, or nothing (404 "not found").
std::optional<Operation> route_of(std::string_view request_line);

// A plain decimal of 1 to kBodyLimit, a leading "+" allowed.
std::optional<std::size_t> body_size_of(std::optional<std::string_view> content_length);

// Checks a request head (everything before its blank line) in the order the service
// answers: UTF-8, the token, the route, then the body size.
std::expected<AcceptedHead, Refusal> check_request_head(std::string_view head, std::string_view token,
                                                        ServedOperations served);

// The status line and headers of an answer.
std::string response_head(int status, std::string_view content_type, std::size_t body_length);

// {"error": message}, compact; bytes that are not UTF-8 become U+FFFD.
std::string error_body(std::string_view message);

// The `key` of a settings-changed body, or the refusal's message ("bad request: ...",
// "bad key").
std::expected<std::string, std::string> parse_settings_changed(std::string_view body);

}  // namespace vorel::render_shell
