// GET /api/photos?q=&site= and /api/photos/status: stock-photo search through the desktop
// shell (photo_search.h).
#include "server/route_areas.h"

#include <optional>
#include <string>

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

void install_photo_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/photos/status", [&services](const Request&, Response& res) {
    answer_json(res, 200, {{"available", services.photos.available()}});
  });
  server.Get("/api/photos", [&services](const Request& req, Response& res) {
    if (!req.has_param("q")) return answer_error(res, 400, "q (the query) is missing");
    std::optional<std::string> site;
    if (req.has_param("site")) site = req.get_param_value("site");
    auto query = parse_photo_query(req.get_param_value("q"), site);
    if (!query) return answer_error(res, 400, query.error());
    auto found = services.photos.search(*query);
    if (found) return answer_json(res, 200, *found);
    if (found.error().kind == PhotoSearchError::Kind::Unavailable)
      return answer_json(res, 503, {{"error", "Photo search needs the Vorel desktop app."},
                                    {"code", error_code(found.error().kind)}});
    // The page words its own text from the code; the message says what happened, for logs.
    answer_json(res, 502, {{"error", found.error().message}, {"code", error_code(found.error().kind)}});
  });
}

}  // namespace vorel::engine_program
