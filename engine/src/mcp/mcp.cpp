/*
 * Answers MCP messages: handle takes the request body and a session id and gives back an HTTP
 * status, a body and the id of a session opened on the way. Each message, alone or in a batch,
 * goes through reply_to, which checks the JSON-RPC envelope, and then result_of, which picks the
 * handler by method. One Call is shared by all messages of a body, so a session opened by one
 * serves those after it. Protocol faults travel as RpcError, while a tool's refusal is an ordinary
 * result marked isError.
 */
#include "mcp/mcp.h"

#include "json/read.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace vorel::engine_program {

namespace {

// Newest first: a client asking for another version is offered the newest.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

// What a log line quotes of a refusal at most.
constexpr std::size_t kLoggedTextBytes = 300;

Json error_reply(const Json& id, const RpcError& error) {
  Json body = {{"code", error.code}, {"message", error.message}};
  if (error.data) body["data"] = *error.data;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}};
}

Json error_reply(const Json& id, int code, const std::string& message) { return error_reply(id, RpcError{code, message}); }

// Null, booleans and fractions are no ids; 5.0 is refused too, because it is parsed as a
// floating-point number.
bool is_request_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Decides between status 400 and 200 for a single message. Other errors, such as an unknown
// method, are sent with 200.
bool is_invalid_request(const Json& reply) {
  return reply.contains("error") && reply["error"]["code"] == kInvalidRequest;
}

// Never refuses: a version from the list is echoed, and an unknown, missing or non-string one gets
// the first of the list. "2025-03-26" comes back as it is, "2099-01-01" gets "2025-06-18".
std::string negotiated_version(const Json& params) {
  if (params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
    const auto& asked = params["protocolVersion"].get_ref<const std::string&>();
    if (std::find(kProtocolVersions.begin(), kProtocolVersions.end(), asked) != kProtocolVersions.end())
      return asked;
  }
  return std::string(kProtocolVersions.front());
}

// What is promised here has to match the methods result_of handles: `subscribe`, for one, stands
// for resources/subscribe and resources/unsubscribe.
Json capabilities() {
  return {{"tools", {{"listChanged", false}}},
          {"resources", {{"subscribe", true}, {"listChanged", true}}},
          {"prompts", {{"listChanged", false}}},
          {"completions", Json::object()},
          {"logging", Json::object()}};
}

RpcError invalid_params(std::string message) { return {kInvalidParams, "Invalid params: " + std::move(message)}; }

RpcError needs_session(const std::string& method) {
  return {kInvalidRequest, method + " needs a session: keep the Mcp-Session-Id header that initialize answered with "
                                    "and send it with every request"};
}

// What a log line says of a tool call: the tool, the design it was about, and how it went.
Json tool_log_data(const std::string& name, const Json& arguments, const Json& result,
                   std::chrono::steady_clock::duration took) {
  Json data = {{"tool", name}};
  // The first key that holds a string wins. apply_changes and the element tools name the design in
  // design_id, get_design and delete_design in id.
  for (const char* key : {"design_id", "id"}) {
    if (arguments.contains(key) && arguments[key].is_string()) {
      data["design"] = arguments[key];
      break;
    }
  }
  // A result without isError counts as done.
  const bool refused = result.value("isError", false);
  data["outcome"] = refused ? "refused" : "done";
  if (refused && result.contains("content") && result["content"].is_array() && !result["content"].empty() &&
      result["content"][0].contains("text") && result["content"][0]["text"].is_string()) {
    std::string text = result["content"][0]["text"];
    if (text.size() > kLoggedTextBytes) text = text.substr(0, kLoggedTextBytes) + "...";
    data["reason"] = std::move(text);
  }
  // Whole milliseconds, rounded down, so a call of 0.9 ms is logged as 0.
  data["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  return data;
}

}  // namespace

McpAnswer McpServer::handle(std::string_view body, const std::string& session) {
  auto parsed = json::read_ordered_json(body);
  if (!parsed)
    return {400, error_reply(nullptr, kParseError, "Parse error: the body is not JSON").dump(), {}};
  const Json& message = *parsed;
  // Starts with the caller's session and no opened one; result_of fills in `opened` on initialize,
  // and every return below hands it back.
  Call call{session, {}};

  if (!message.is_array()) {
    auto reply = reply_to(message, call);
    // No reply means a notification or a response: accepted with 202 and an empty body.
    if (!reply) return {202, "", call.opened};
    return {is_invalid_request(*reply) ? 400 : 200, json_text(*reply), call.opened};
  }
  if (message.empty())
    return {400, error_reply(nullptr, kInvalidRequest, "Invalid Request: empty batch").dump(), {}};
  Json replies = Json::array();
  // Messages are handled one after another, and replies keep that order. Those without a reply
  // leave no gap or null, so the list may be shorter than the batch.
  for (const auto& item : message) {
    if (auto reply = reply_to(item, call)) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) return {202, "", call.opened};
  // A batch is answered with 200 even if some replies in it are errors, since one status cannot
  // speak for each message.
  return {200, json_text(replies), call.opened};
}

std::optional<Json> McpServer::reply_to(const Json& message, Call& call) {
  if (!message.is_object() || !message.contains("jsonrpc") || message["jsonrpc"] != "2.0")
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
  bool has_id = message.contains("id");
  if (!message.contains("method")) {
    // A response to something we never ask: accepted and dropped.
    if (has_id && (message.contains("result") || message.contains("error"))) return std::nullopt;
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: neither a request nor a response");
  }
  // The id is sent back only if it is a usable one, otherwise null takes its place.
  if (!message["method"].is_string())
    return error_reply(has_id && is_request_id(message["id"]) ? message["id"] : Json(nullptr),
                       kInvalidRequest, "Invalid Request: method must be a string");
  // Any method sent without an id stops here and is not run, tools/call included. An id of null is
  // still an id: it goes on and is refused below.
  if (!has_id) return std::nullopt;  // a notification: nothing here needs acting on
  const Json& id = message["id"];
  if (!is_request_id(id))
    return error_reply(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");

  Json params = message.contains("params") ? message["params"] : Json::object();
  if (!params.is_object()) return error_reply(id, kInvalidParams, "Invalid params: params must be an object");
  auto result = result_of(message["method"].get<std::string>(), params, call);
  if (!result) return error_reply(id, result.error());
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*result)}};
}

std::expected<Json, RpcError> McpServer::result_of(const std::string& method, const Json& params, Call& call) {
  // A session sent by the caller goes first, then one opened earlier in the same batch. So
  // initialize followed by logging/setLevel in one batch works without a session header.
  const std::string& session = call.session.empty() ? call.opened : call.session;
  if (method == "initialize") {
    // An initialize that already has a session keeps it and opens no second one.
    if (session.empty()) call.opened = parts_.sessions.open();
    return Json{{"protocolVersion", negotiated_version(params)},
                {"capabilities", capabilities()},
                {"serverInfo", {{"name", "vorel-engine"}, {"title", "Vorel"}, {"version", version_}}}};
  }
  if (method == "ping") return Json::object();
  if (method == "tools/list") {
    // Tools are listed set by set, in the same order in which call_tool asks the sets.
    Json tools = Json::array();
    for (auto* set : parts_.tool_sets)
      for (auto& tool : set->descriptions()) tools.push_back(std::move(tool));
    return Json{{"tools", std::move(tools)}};
  }
  if (method == "tools/call") return call_tool(params, session);
  if (method == "resources/list") return parts_.resources.list(params);
  if (method == "resources/templates/list") return parts_.resources.templates();
  if (method == "resources/read") return parts_.resources.read(params);
  if (method == "resources/subscribe" || method == "resources/unsubscribe" || method == "logging/setLevel")
    return session_setting(method, params, session);
  if (method == "prompts/list" || method == "prompts/get" || method == "completion/complete")
    return prompt_result(method, params);
  return std::unexpected(RpcError{kMethodNotFound, "Method not found: " + method});
}

std::expected<Json, RpcError> McpServer::call_tool(const Json& params, const std::string& session) {
  if (!params.contains("name") || !params["name"].is_string())
    return std::unexpected(invalid_params("name must be a string"));
  // Arguments left out become an empty object, but an explicit null is refused by the next check.
  Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
  if (!arguments.is_object()) return std::unexpected(invalid_params("arguments must be an object"));
  const auto& name = params["name"].get_ref<const std::string&>();
  const auto started = std::chrono::steady_clock::now();
  // The first set that knows the name answers, so of two tools with one name only the earlier can
  // be called.
  for (auto* set : parts_.tool_sets) {
    auto result = set->call(name, arguments);
    if (!result) continue;
    // Log lines belong to a session; without one the tool still runs and nothing is logged. This
    // must stay before the return, which moves the result away.
    if (!session.empty()) {
      const bool refused = result->value("isError", false);
      parts_.sessions.log(session, refused ? LogLevel::Warning : LogLevel::Info, "tools",
                          tool_log_data(name, arguments, *result, std::chrono::steady_clock::now() - started));
    }
    return std::move(*result);
  }
  return std::unexpected(RpcError{kInvalidParams, "Unknown tool: " + name});
}

std::expected<Json, RpcError> McpServer::session_setting(const std::string& method, const Json& params,
                                                         const std::string& session) {
  // The log level and the subscriptions are kept per session, so without one there is nothing to
  // set them on.
  if (session.empty()) return std::unexpected(needs_session(method));
  if (method == "logging/setLevel") {
    // A level that is missing, not a string or unknown ends up as the same empty value and gets
    // one refusal that lists the choices.
    auto level = params.contains("level") && params["level"].is_string()
                     ? parse_log_level(params["level"].get_ref<const std::string&>())
                     : std::nullopt;
    if (!level)
      return std::unexpected(
          invalid_params("level must be debug, info, notice, warning, error, critical, alert or emergency"));
    parts_.sessions.set_level(session, *level);
    return Json::object();
  }
  if (!params.contains("uri") || !params["uri"].is_string()) return std::unexpected(invalid_params("uri must be a string"));
  const auto& uri = params["uri"].get_ref<const std::string&>();
  if (method == "resources/unsubscribe") {
    parts_.sessions.unsubscribe(session, uri);
    return Json::object();
  }
  // Unlike unsubscribing, this can be refused, and the reason goes to the client as invalid
  // params.
  auto subscribed = parts_.sessions.subscribe(session, uri);
  if (!subscribed) return std::unexpected(invalid_params(subscribed.error()));
  return Json::object();
}

std::expected<Json, RpcError> McpServer::prompt_result(const std::string& method, const Json& params) const {
  if (method == "prompts/list") return parts_.prompts.list();
  std::expected<Json, std::string> result;
  if (method == "prompts/get") {
    if (!params.contains("name") || !params["name"].is_string()) return std::unexpected(invalid_params("name must be a string"));
    result = parts_.prompts.get(params["name"], params.contains("arguments") ? params["arguments"] : Json());
  } else {
    // Parts left out are passed as null, so the prompts decide what is required and word the
    // refusal, which is wrapped as invalid params below.
    result = parts_.prompts.complete(params.contains("ref") ? params["ref"] : Json(),
                                     params.contains("argument") ? params["argument"] : Json(),
                                     params.contains("context") ? params["context"] : Json());
  }
  if (!result) return std::unexpected(invalid_params(result.error()));
  return std::move(*result);
}

}  // namespace vorel::engine_program
