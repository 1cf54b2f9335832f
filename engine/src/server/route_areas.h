// The engine's routes by area, which install_routes (routes.h) puts in place in its order,
// and the JSON answers that they all give.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

#include "server/routes.h"

namespace vorel::engine_program {

void answer_json(httplib::Response& res, int status, const Json& body);
// {"error": message} with the status.
void answer_error(httplib::Response& res, int status, const std::string& message);
// A store error answers with the status that its kind calls for, and so does a picture's.
void answer_error(httplib::Response& res, const DesignError& error);
void answer_error(httplib::Response& res, const RenderError& error);

void install_mcp_routes(httplib::Server& server, EngineServices& services);
void install_settings_routes(httplib::Server& server, EngineServices& services);
// Also the server's thread pool, which makes room for the live views.
void install_design_routes(httplib::Server& server, EngineServices& services);
void install_asset_routes(httplib::Server& server, EngineServices& services);
void install_media_routes(httplib::Server& server, EngineServices& services);
void install_photo_routes(httplib::Server& server, EngineServices& services);
void install_render_routes(httplib::Server& server, EngineServices& services);
// GET of any path: install it last, after every route it must not hide.
void install_web_routes(httplib::Server& server, EngineServices& services);

// "attachment" with the design's name as the file name: an ASCII form for every client
// (other characters as "_"), and the whole name in RFC 5987 form for those that read it.
std::string attachment_header(std::string_view name, std::string_view extension);

}  // namespace vorel::engine_program
