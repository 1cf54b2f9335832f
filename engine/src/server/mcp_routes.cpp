// /mcp: the MCP endpoint (mcp.h) over streamable HTTP, for the token only.
//   POST    one JSON-RPC message or batch; JSON answer. initialize answers with the
//           Mcp-Session-Id header of a new session; a request that names a session which has
//           ended (the engine restarted, or pushed it out) is answered 404, so that the
//           client initializes again.
//   GET     the session's stream (text/event-stream): the notifications that sessions.h
//           sends, one event each, and a comment line after 15 s of silence.
//   DELETE  ends the session.
#include "server/route_areas.h"

#include <chrono>
#include <memory>

#include "server/access.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a quiet stream looks whether its client is still there.
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

// The content provider of a session's stream.
class SessionFeed {
 public:
  explicit SessionFeed(std::unique_ptr<SessionStream> stream)
      : state_(std::make_shared<State>(State{std::move(stream), std::chrono::steady_clock::now(), false})) {}

  bool operator()(std::size_t, httplib::DataSink& sink) const {
    State& state = *state_;
    if (!sink.is_writable()) return false;
    // A comment first, so that the client knows at once that the stream is open.
    std::string frames = state.opened ? "" : ": open\n\n";
    state.opened = true;
    SessionStream::Mail mail = state.stream->take(frames.empty() ? kPoll : std::chrono::milliseconds(0));
    const auto now = std::chrono::steady_clock::now();
    for (const auto& message : mail.messages) frames += "event: message\ndata: " + message + "\n\n";
    if (frames.empty() && now - state.last_sent >= kKeepAlive) frames = ": keep-alive\n\n";
    if (!frames.empty()) {
      if (!sink.write(frames.data(), frames.size())) return false;
      state.last_sent = now;
    }
    if (mail.closed) sink.done();
    return true;
  }

 private:
  struct State {
    std::unique_ptr<SessionStream> stream;
    std::chrono::steady_clock::time_point last_sent;
    bool opened = false;
  };
  std::shared_ptr<State> state_;
};

bool authorised(const Request& req, Response& res, const EngineServices& services) {
  if (bearer_matches(req.get_header_value("Authorization"), services.config.mcp_token)) return true;
  res.set_header("WWW-Authenticate", "Bearer");
  answer_error(res, 401, "unauthorized");
  return false;
}

// The session a request names: empty for none; nothing (answered 404) for one that ended.
std::optional<std::string> session_of(const Request& req, Response& res, McpSessions& sessions) {
  if (!req.has_header(std::string(kSessionHeader))) return std::string();
  std::string id = req.get_header_value(std::string(kSessionHeader));
  if (sessions.touch(id)) return id;
  answer_json(res, 404,
              {{"jsonrpc", "2.0"},
               {"id", nullptr},
               {"error", {{"code", kInvalidRequest}, {"message", "This session has ended: initialize again."}}}});
  return std::nullopt;
}

void open_stream(const Request& req, Response& res, EngineServices& services) {
  if (req.get_header_value("Accept").find("text/event-stream") == std::string::npos)
    return answer_error(res, 406, "the stream is text/event-stream: ask for it in Accept");
  auto session = session_of(req, res, services.mcp.sessions());
  if (!session) return;
  if (session->empty()) return answer_error(res, 400, "a stream belongs to a session: send its Mcp-Session-Id");
  auto stream = services.mcp.sessions().attach(*session);
  if (!stream) {
    switch (stream.error()) {
      case McpSessions::AttachError::Busy: return answer_error(res, 409, "this session's stream is open already");
      case McpSessions::AttachError::Unknown: return answer_error(res, 404, "This session has ended: initialize again.");
      case McpSessions::AttachError::TooMany:
      case McpSessions::AttachError::Stopping:
        res.set_header("Retry-After", "5");
        return answer_error(res, 503, "too many streams are open (at most " + std::to_string(kMaxMcpStreams) + ")");
    }
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", SessionFeed(std::move(*stream)));
}

}  // namespace

void install_mcp_routes(httplib::Server& server, EngineServices& services) {
  server.Post("/mcp", [&services](const Request& req, Response& res) {
    if (!authorised(req, res, services)) return;
    auto session = session_of(req, res, services.mcp.sessions());
    if (!session) return;
    auto answer = services.mcp.handle(req.body, *session);
    res.status = answer.status;
    if (!answer.opened_session.empty()) res.set_header(std::string(kSessionHeader), answer.opened_session);
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  });
  server.Get("/mcp", [&services](const Request& req, Response& res) {
    if (authorised(req, res, services)) open_stream(req, res, services);
  });
  server.Delete("/mcp", [&services](const Request& req, Response& res) {
    if (!authorised(req, res, services)) return;
    if (!req.has_header(std::string(kSessionHeader))) return answer_error(res, 400, "name the session to end in Mcp-Session-Id");
    if (!services.mcp.sessions().close(req.get_header_value(std::string(kSessionHeader))))
      return answer_error(res, 404, "This session has ended: initialize again.");
    res.status = 204;
  });
}

}  // namespace vorel::engine_program
