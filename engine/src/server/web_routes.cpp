// Everything else: the web interface's files (web_files.h), its app pages only with a
// credential.
#include "server/route_areas.h"

#include <string>

#include "platform/files.h"
#include "server/access.h"
#include "server/web_files.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

void install_web_routes(httplib::Server& server, EngineServices& services) {
  server.Get(".*", [&services](const Request& req, Response& res) {
    const bool app_page = is_app_page(req.path);
    res.set_header("Content-Security-Policy", page_security_policy(app_page));
    // The interface's files hold nothing of the user's, but its pages are for the app's own
    // browser: anywhere else they say where to open them.
    if (app_page && !has_credential(req, services.config.mcp_token)) {
      res.status = 401;
      return res.set_content(std::string(open_the_app_page()), "text/html; charset=utf-8");
    }
    if (!services.config.web_dist) return answer_error(res, 404, "no web interface folder is set");
    auto file = web_file_for(*services.config.web_dist, req.path);
    if (!file) return answer_error(res, 404, "not found");
    auto body = platform::read_regular_file(*file);
    if (!body) return answer_error(res, 500, "Cannot read " + file->string() + ": " + body.error());
    // After a web update the shell reloads the page: it must get the new files, not cached ones.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*body), content_type_for(*file));
  });
}

}  // namespace vorel::engine_program
