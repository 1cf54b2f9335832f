// GET /api/designs/<id>/render.svg and render.png?width=N[&download=1]: pictures of stored
// designs (render/renderer.h); GET /api/designs/<id>/export?format=png|jpeg|svg|pdf with its
// options: files of them; and GET /api/drawing: how the drawing workers and their queue are
// doing.
#include "server/route_areas.h"

#include <algorithm>
#include <expected>
#include <iterator>
#include <optional>
#include <string>

#include "platform/percent.h"
#include "platform/connection.h"
#include "render/design_png.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

namespace {

// Whether the client of a request still waits for its answer: a picture whose asker hung up
// while it waited its turn is not drawn. cpp-httplib does not tell a handler about its
// connection, so the connection is found by its two ports; the library keeps it open while
// the handler runs.
StillWanted client_still_waits(const Request& req) {
  if (req.local_port <= 0 || req.local_port > 65535 || req.remote_port <= 0 || req.remote_port > 65535) return {};
  const int connection = platform::find_loopback_connection(static_cast<std::uint16_t>(req.local_port),
                                                            static_cast<std::uint16_t>(req.remote_port));
  if (connection < 0) return {};
  return [connection] { return !platform::peer_has_left(connection); };
}

void answer_render_error(Response& res, const RenderError& error) {
  if (error.status == 503) {
    res.set_header("Retry-After", std::to_string(kDrawRetrySeconds));
    // The connection goes too: a refused client that keeps it open would hold a server
    // thread for nothing.
    res.set_header("Connection", "close");
  }
  answer_error(res, error);
}

Json stats_json(const DrawStats& stats) {
  return {{"drawn", stats.drawn},         {"failed", stats.failed},   {"busy", stats.busy},
          {"abandoned", stats.abandoned}, {"started", stats.started}, {"waiting", stats.waiting},
          {"drawing", stats.drawing}};
}

// A whole number of at most five digits, as a query gives it.
std::optional<int> small_number(const std::string& given) {
  if (given.empty() || given.size() > 5 || given.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(given);
}

// The options of an export from its query, or why they cannot be read. What they mean
// together is the renderer's to judge (export_options_problem).
std::expected<ExportRequest, std::string> export_request_of(const Request& req) {
  static constexpr std::string_view kKnown[] = {"format", "width", "scale", "quality", "transparent", "download"};
  for (const auto& [name, value] : req.params) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown))
      return std::unexpected("unknown option \"" + name.substr(0, 40) +
                             "\"; an export takes format, width, scale, quality, transparent and download");
    if (req.get_param_value_count(name) > 1) return std::unexpected("the option " + name + " is given more than once");
  }
  ExportRequest request;
  if (req.has_param("format")) {
    auto format = export_format(req.get_param_value("format"));
    if (!format) return std::unexpected("format must be png, jpeg, svg or pdf");
    request.format = *format;
  }
  auto number = [&](const char* name, std::optional<int>& out, int low, int high) -> std::optional<std::string> {
    if (!req.has_param(name)) return std::nullopt;
    out = small_number(req.get_param_value(name));
    if (!out) return std::string(name) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return std::nullopt;
  };
  if (auto bad = number("width", request.width, kMinPngWidth, kMaxPngWidth)) return std::unexpected(*bad);
  if (auto bad = number("scale", request.scale, kMinExportScale, kMaxExportScale)) return std::unexpected(*bad);
  if (auto bad = number("quality", request.quality, kMinJpegQuality, kMaxJpegQuality)) return std::unexpected(*bad);
  if (req.has_param("transparent")) {
    const std::string given = req.get_param_value("transparent");
    if (given != "0" && given != "1") return std::unexpected("transparent must be 1 (no background) or 0");
    request.transparent = given == "1";
  }
  if (req.has_param("download") && req.get_param_value("download") != "1" && req.get_param_value("download") != "0")
    return std::unexpected("download must be 1 (save as a file) or 0");
  return request;
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string attachment_header(std::string_view name, std::string_view extension) {
  std::string ascii;
  for (unsigned char c : name) {
    // One "_" for each character that is not plain ASCII, not one for each of its bytes.
    if ((c & 0xc0) != 0x80)
      ascii += is_ascii_alnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_';
  }
  if (ascii.find_first_not_of("_ .") == std::string::npos) ascii = "design";
  return "attachment; filename=\"" + ascii + "." + std::string(extension) + "\"; filename*=UTF-8''" + platform::percent_encode(name) + "." +
         std::string(extension);
}

void install_render_routes(httplib::Server& server, EngineServices& services) {
  server.Get(R"(/api/designs/([^/]*)/render\.svg)",
             [&services](const Request& req, Response& res) {
               auto svg = services.renderer.svg(req.matches[1].str(), client_still_waits(req));
               if (!svg) return answer_render_error(res, svg.error());
               // Opened on its own, an SVG of this origin must never run anything.
               res.set_header("Content-Security-Policy", "sandbox");
               res.set_header("Cache-Control", "no-cache");
               res.set_content(std::move(*svg), "image/svg+xml");
             });
  server.Get(R"(/api/designs/([^/]*)/render\.png)",
             [&services](const Request& req, Response& res) {
               std::optional<int> width;
               if (req.has_param("width")) {
                 const std::string given = req.get_param_value("width");
                 if (given.empty() || given.size() > 5 || given.find_first_not_of("0123456789") != std::string::npos)
                   return answer_error(res, 400, png_width_rule());
                 width = std::stoi(given);
               }
               auto picture = services.renderer.png(req.matches[1].str(), width, kMaxPngWidth, client_still_waits(req));
               if (!picture) return answer_render_error(res, picture.error());
               if (req.get_param_value("download") == "1")
                 res.set_header("Content-Disposition",
                                attachment_header(picture->design.at("name").get_ref<const std::string&>(), "png"));
               res.set_header("Cache-Control", "no-cache");
               res.set_content(std::move(picture->png), "image/png");
             });
  server.Get(R"(/api/designs/([^/]*)/export)",
             [&services](const Request& req, Response& res) {
               auto asked = export_request_of(req);
               if (!asked) return answer_error(res, 400, asked.error());
               auto file = services.renderer.export_file(req.matches[1].str(), *asked, client_still_waits(req));
               if (!file) return answer_render_error(res, file.error());
               if (req.get_param_value("download") == "1")
                 res.set_header("Content-Disposition",
                                attachment_header(file->design.at("name").get_ref<const std::string&>(), file->extension));
               // Opened on its own, an SVG or PDF of this origin must never run anything.
               if (asked->format == ExportFormat::Svg || asked->format == ExportFormat::Pdf)
                 res.set_header("Content-Security-Policy", "sandbox");
               res.set_header("Cache-Control", "no-cache");
               res.set_content(std::move(file->bytes), std::string(file->mime_type));
             });
  server.Get("/api/drawing", [&services](const Request&, Response& res) {
    answer_json(res, 200, stats_json(services.renderer.stats()));
  });
}

}  // namespace vorel::engine_program
