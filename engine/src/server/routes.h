// The engine's HTTP surface:
//   GET  /health                 {"status":"ok"}
//   POST|GET|DELETE /mcp         MCP over streamable HTTP (sessions and their streams), bearer
//                                token required
//   GET|PUT|POST /api/settings   lang, autoUpdate and assetsFolder of settings.json
//   GET|POST /api/designs, GET|DELETE /api/designs/<id>   (DELETE moves it to the trash)
//   GET  /api/trash, POST /api/trash/<id>/restore, DELETE /api/trash/<id>   the trash (trash.h)
//   POST /api/designs/<id>/elements   puts an image on a design
//   POST /api/designs/<id>/changes    a change batch, all or nothing (design_ops.h)
//   POST /api/designs/<id>/duplicate  a copy under a new id
//   GET  /api/designs/<id>/events[?client=<view id>]   live view: server-sent snapshot, change, deleted
//   POST /api/designs/<id>/selection  {client, elementIds}: a view's selection (selections.h)
//   GET  /api/designs/<id>/render.svg, render.png?width=&download=   pictures (renderer.h)
//   GET  /api/assets, /api/assets/<path>   the images of the assets folder (assets.h)
//   POST /api/media, /api/media/asset, /api/media/photo, GET /api/media/<name>   the media
//                                store (media_store.h, media_routes.cpp)
//   GET  /api/photos?q=&site=    stock-photo search through the desktop shell
//   GET  /api/photos/status      {"available": bool}
//   GET  anything else           the web interface
// Every /api/ route needs the token or the page session (access.h), else 401; an app page
// without either is a short page that says to open the app. The /api/ routes serve the
// engine's own pages: a request whose Origin is another site's is refused with 403. A
// request for several ranges is refused with 416. Every answer is written to the access log.
// The routes of each area are in a file of their own (route_areas.h).
//
// A request body holds at most kMaxRequestBytes (a picture put into the media store at most
// kMaxMediaBytes), else 413, and its length comes first: a
// chunked body is refused with 411 before it is read, and a request without a Content-Length
// has no body. A request that runs out of memory, or would make a design larger than it
// may be, answers 413 with a message; 500 is left for faults of the engine. Memory that
// requests free goes back to the system (platform/memory.h): the free top of a heap at once,
// and the free pages inside heaps after a request that went through much memory (a large
// design read or written, a large body or answer).
#pragma once

#include <cstddef>
#include <cstdint>

#include <httplib.h>

#include "designs/designs.h"
#include "designs/selections.h"
#include "mcp/mcp.h"
#include "render/renderer.h"
#include "server/access_log.h"
#include "server/engine_config.h"
#include "shell_client/photo_search.h"

namespace vorel::engine_program {

struct EngineServices {
  const EngineConfig& config;
  std::uint16_t port;  // the port actually bound
  DesignStore& designs;
  McpServer& mcp;
  const PhotoSearch& photos;
  AccessLog& log;
  const DesignRenderer& renderer;
  Selections& selections;  // what the editor's open views have selected
};

// The page cuts its change batches to 4 MiB (web/editor/sync.js); an eighth of the largest
// design (kMaxDesignBytes), so a request never holds more than a small part of one.
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;

// Also sets the server's limit of request bodies and how it gives memory back.
void install_routes(httplib::Server& server, EngineServices& services);

}  // namespace vorel::engine_program
