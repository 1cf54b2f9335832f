// The MCP endpoint's JSON-RPC side: one POSTed body in, one HTTP answer out.
//
// Every answer is JSON, never an event stream. A batch (a JSON array) is answered with an
// array of the replies to its requests. initialize opens a session (sessions.h) whose id the
// route hands out; a client that sends no session id is served without one, and then
// subscriptions and log levels are refused, since there is nowhere to send what they ask for.
//
// Tools are called through their sets; resources are the designs (design_resources.h);
// prompts and completions come from prompts.h. While a session is open, what a tool did for
// it is told as notifications/message: a refusal as a warning, a save or a picture as info.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/design_resources.h"
#include "mcp/prompts.h"
#include "mcp/rpc.h"
#include "mcp/sessions.h"
#include "mcp/tool_set.h"

namespace vorel::engine_program {

struct McpAnswer {
  int status = 200;  // 202 with an empty body when nothing needs a reply
  std::string body;
  std::string opened_session;  // the id of the session that this body's initialize opened
};

struct McpParts {
  std::vector<ToolSet*> tool_sets;  // listed in this order, and each set in its own order
  const DesignResources& resources;
  const Prompts& prompts;
  McpSessions& sessions;
};

class McpServer {
 public:
  McpServer(McpParts parts, std::string version) : parts_(std::move(parts)), version_(std::move(version)) {}

  // `session`: the request's session id, which the caller has found open, or empty. A body
  // that is not JSON answers 400 with a parse error (-32700); a message that is not JSON-RPC
  // 400 with an invalid request (-32600); notifications and responses 202.
  McpAnswer handle(std::string_view body, const std::string& session = {});

  McpSessions& sessions() { return parts_.sessions; }

 private:
  struct Call {
    const std::string& session;
    std::string opened;
  };
  std::optional<Json> reply_to(const Json& message, Call& call);
  std::expected<Json, RpcError> result_of(const std::string& method, const Json& params, Call& call);
  std::expected<Json, RpcError> call_tool(const Json& params, const std::string& session);
  std::expected<Json, RpcError> session_setting(const std::string& method, const Json& params, const std::string& session);
  std::expected<Json, RpcError> prompt_result(const std::string& method, const Json& params) const;

  McpParts parts_;
  std::string version_;
};

}  // namespace vorel::engine_program
