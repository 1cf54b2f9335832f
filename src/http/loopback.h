// A minimal HTTP/1.1 client for the engine on 127.0.0.1: one request per connection,
// no TLS, no proxy, no redirects, no keep-alive, no compression. The body always runs to
// the end of the connection. No shared state: any number of threads may call it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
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
};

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

// The exact bytes sent for a request: head and body.
std::string request_bytes(const LoopbackRequest& request);

// Parses a whole answer as received; nothing when it is not HTTP.
std::expected<LoopbackResponse, std::string> parse_response(std::string_view raw);

// True exactly when GET /health on the port answers status 200 within 2 seconds.
bool engine_healthy(uint16_t port);

}  // namespace vorel::http
