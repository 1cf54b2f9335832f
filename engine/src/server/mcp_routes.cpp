// POST /mcp: the MCP endpoint (mcp.h), for the token only.
#include "server/route_areas.h"

#include "server/access.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

void install_mcp_routes(httplib::Server& server, EngineServices& services) {
  server.Post("/mcp", [&services](const Request& req, Response& res) {
    if (!bearer_matches(req.get_header_value("Authorization"), services.config.mcp_token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      return answer_error(res, 401, "unauthorized");
    }
    auto answer = services.mcp.handle(req.body);
    res.status = answer.status;
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  });
  // This server never opens an event stream and keeps no sessions to end.
  auto not_allowed = [](const Request&, Response& res) {
    res.set_header("Allow", "POST");
    answer_error(res, 405, "only POST is served here");
  };
  server.Get("/mcp", not_allowed);
  server.Delete("/mcp", not_allowed);
}

}  // namespace vorel::engine_program
