// A minimal HTTP/1.1 client for the engine on 127.0.0.1: one request per connection,
// no TLS, no proxy, no redirects, no keep-alive, no compression. The body always runs to
// the end of the connection. No shared state: any number of threads may call it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorel::http {

struct LoopbackRequest {
  uint16_t port = 0;
  std::string method;  // written unchanged
  std::string path;    // written unchanged
  std::vector<std::pair<std::string, std::string>> headers;  // written in this order
  std::string body;
  std::chrono::seconds read_timeout{2};
};

struct LoopbackResponse {
  uint16_t status = 0;
  std::string body;  // de-chunked when the answer was chunked
  std::vector<std::pair<std::string, std::string>> headers = {};  // as received, values trimmed
};

// The value of the first header of that name (compared without regard to case).
std::optional<std::string> header_value(const LoopbackResponse& response, std::string_view name);

struct LoopbackError {
  enum class Kind { Unreachable, Broken };
  Kind kind;
  std::string message;
};

// The answer to a request that is not HTTP.
inline constexpr std::string_view kNotHttp = "the engine did not answer with HTTP";

// Connects (2-second time-out), sends, reads until the peer closes, parses. Any status is a
// response; only failing to connect, send, receive or parse is an error.
std::expected<LoopbackResponse, LoopbackError> loopback_request(const LoopbackRequest& request);

// Sends a request whose answer is a stream, and hands the body to `on_body` piece by piece as
// it comes (de-chunked), until the peer closes it, `on_body` returns false, or `keep_going`
// does, which is asked at least four times a second. Silence longer than the request's read
// time-out is an error. The response holds the status and headers, and the body of an
// answer that is not 200 (which is not streamed).
std::expected<LoopbackResponse, LoopbackError> loopback_stream(const LoopbackRequest& request,
                                                               const std::function<bool(std::string_view)>& on_body,
                                                               const std::function<bool()>& keep_going);

// The exact bytes sent for a request: head and body.
std::string request_bytes(const LoopbackRequest& request);

// Parses a whole answer as received; nothing when it is not HTTP.
std::expected<LoopbackResponse, std::string> parse_response(std::string_view raw);

// True exactly when GET /health on the port answers status 200 within 2 seconds.
bool engine_healthy(uint16_t port);

}  // namespace vorel::http
