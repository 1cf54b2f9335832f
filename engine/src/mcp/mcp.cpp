#include "mcp/mcp.h"

#include "json/read.h"

#include <algorithm>
#include <array>

namespace vorel::engine_program {

namespace {

// Newest first: a client asking for another version is offered the newest.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

Json error_reply(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

bool is_request_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

bool is_invalid_request(const Json& reply) {
  return reply.contains("error") && reply["error"]["code"] == kInvalidRequest;
}

std::string negotiated_version(const Json& params) {
  if (params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
    const auto& asked = params["protocolVersion"].get_ref<const std::string&>();
    if (std::find(kProtocolVersions.begin(), kProtocolVersions.end(), asked) != kProtocolVersions.end())
      return asked;
  }
  return std::string(kProtocolVersions.front());
}

}  // namespace

McpAnswer McpServer::handle(std::string_view body) {
  auto parsed = json::read_ordered_json(body);
  if (!parsed)
    return {400, error_reply(nullptr, kParseError, "Parse error: the body is not JSON").dump()};
  const Json& message = *parsed;

  if (!message.is_array()) {
    auto reply = reply_to(message);
    if (!reply) return {202, ""};
    return {is_invalid_request(*reply) ? 400 : 200, json_text(*reply)};
  }
  if (message.empty())
    return {400, error_reply(nullptr, kInvalidRequest, "Invalid Request: empty batch").dump()};
  Json replies = Json::array();
  for (const auto& item : message) {
    if (auto reply = reply_to(item)) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) return {202, ""};
  return {200, json_text(replies)};
}

std::optional<Json> McpServer::reply_to(const Json& message) {
  if (!message.is_object() || !message.contains("jsonrpc") || message["jsonrpc"] != "2.0")
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
  bool has_id = message.contains("id");
  if (!message.contains("method")) {
    // A response to something we never ask: accepted and dropped.
    if (has_id && (message.contains("result") || message.contains("error"))) return std::nullopt;
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: neither a request nor a response");
  }
  if (!message["method"].is_string())
    return error_reply(has_id && is_request_id(message["id"]) ? message["id"] : Json(nullptr),
                       kInvalidRequest, "Invalid Request: method must be a string");
  if (!has_id) return std::nullopt;  // a notification: nothing here needs acting on
  const Json& id = message["id"];
  if (!is_request_id(id))
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");

  Json params = message.contains("params") ? message["params"] : Json::object();
  if (!params.is_object()) return error_reply(id, kInvalidParams, "Invalid params: params must be an object");
  auto result = result_of(message["method"].get<std::string>(), params);
  if (!result) return error_reply(id, result.error().code, result.error().message);
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*result)}};
}

std::expected<Json, RpcError> McpServer::result_of(const std::string& method, const Json& params) {
  if (method == "initialize") {
    return Json{{"protocolVersion", negotiated_version(params)},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "vorel-engine"}, {"version", version_}}}};
  }
  if (method == "ping") return Json::object();
  if (method == "tools/list") {
    Json tools = Json::array();
    for (auto* set : tool_sets_)
      for (auto& tool : set->descriptions()) tools.push_back(std::move(tool));
    return Json{{"tools", std::move(tools)}};
  }
  if (method == "tools/call") {
    if (!params.contains("name") || !params["name"].is_string())
      return std::unexpected(RpcError{kInvalidParams, "Invalid params: name must be a string"});
    Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
    if (!arguments.is_object())
      return std::unexpected(RpcError{kInvalidParams, "Invalid params: arguments must be an object"});
    const auto& name = params["name"].get_ref<const std::string&>();
    for (auto* set : tool_sets_)
      if (auto result = set->call(name, arguments)) return std::move(*result);
    return std::unexpected(RpcError{kInvalidParams, "Unknown tool: " + name});
  }
  return std::unexpected(RpcError{kMethodNotFound, "Method not found: " + method});
}

}  // namespace vorel::engine_program
