// The MCP endpoint's JSON-RPC side: one POSTed body in, one HTTP answer out.
//
// Stateless: no session id is handed out or required. Every answer is JSON, never an event
// stream. A batch (a JSON array) is answered with an array of the replies to its requests.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "mcp/tool_set.h"

namespace vorel::engine_program {

struct RpcError {
  int code;
  std::string message;
};

struct McpAnswer {
  int status = 200;  // 202 with an empty body when nothing needs a reply
  std::string body;
};

class McpServer {
 public:
  // The tools are listed in the order of the sets, and each set in its own order.
  McpServer(std::vector<ToolSet*> tool_sets, std::string version)
      : tool_sets_(std::move(tool_sets)), version_(std::move(version)) {}

  // A body that is not JSON answers 400 with a parse error (-32700); a message that is not
  // JSON-RPC 400 with an invalid request (-32600); notifications and responses 202.
  McpAnswer handle(std::string_view body);

 private:
  std::optional<Json> reply_to(const Json& message);
  std::expected<Json, RpcError> result_of(const std::string& method, const Json& params);

  std::vector<ToolSet*> tool_sets_;
  std::string version_;
};

}  // namespace vorel::engine_program
