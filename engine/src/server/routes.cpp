#include "server/routes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/files.h"
#include "designs/design_events.h"
#include "json/read.h"
#include "platform/utf8.h"
#include "render/design_images.h"
#include "server/access.h"
#include "server/web_files.h"
#include "settings/assets.h"
#include "settings/settings_file.h"

namespace vorel::engine_program {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

void answer_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_text(body), "application/json");
}

void answer_error(Response& res, int status, const std::string& message) {
  answer_json(res, status, {{"error", message}});
}

// A store error answers with the status that its kind calls for.
void answer_error(Response& res, const DesignError& error) { answer_error(res, http_status(error), error.message); }

bool is_own_origin(const std::string& origin, std::uint16_t port) {
  // The shell shows the engine's pages on 127.0.0.1 and also lets them be opened on
  // localhost at the same port: both are this engine.
  auto suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool is_own_host(std::string host, std::uint16_t port) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  auto suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::string reason_of(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "the request body is too large";
    case 503: return "the engine is busy; try again";
    case 414: return "the address is too long";
    case 421: return "misdirected request";
    default: return "error " + std::to_string(status);
  }
}

Json settings_json(const EngineSettings& settings) {
  return {{"lang", settings.lang},
          {"autoUpdate", settings.auto_update},
          {"assetsFolder", settings.assets_folder ? Json(*settings.assets_folder) : Json(nullptr)}};
}

// The shell reloads its language when told; a shell that cannot be reached is the shell's
// problem, not the page's: the change is saved either way.
void tell_shell(const EngineConfig& config, const SettingsChange& change) {
  if (!config.render_shell) return;
  std::vector<std::string> keys;
  if (change.lang) keys.push_back("lang");
  if (change.auto_update) keys.push_back("autoUpdate");
  for (const auto& key : keys) {
    auto told = notify_settings_changed(*config.render_shell, key);
    if (!told)
      std::fprintf(stderr, "vorel-engine: could not tell the shell that %s changed: %s\n", key.c_str(),
                   told.error().c_str());
  }
}

void install_settings_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/settings", [&services](const Request&, Response& res) {
    answer_json(res, 200, settings_json(read_engine_settings(services.config.data_dir)));
  });
  auto change_settings = [&services](const Request& req, Response& res) {
    auto change = parse_settings_change(req.body);
    if (!change) return answer_error(res, 400, change.error());
    if (change->assets_folder && *change->assets_folder)
      if (auto refused = assets_folder_refusal(**change->assets_folder, services.config.data_dir))
        return answer_error(res, 400, *refused);
    auto applied = apply_settings_change(services.config.data_dir, *change);
    if (!applied) {
      std::fprintf(stderr, "vorel-engine: %s\n", applied.error().message.c_str());
      return answer_error(res, applied.error().kind == SettingsWriteError::Busy ? 503 : 500, applied.error().message);
    }
    tell_shell(services.config, *change);
    answer_json(res, 200, settings_json(*applied));
  };
  server.Put("/api/settings", change_settings);
  server.Post("/api/settings", change_settings);
}

void install_design_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/designs", [&services](const Request&, Response& res) {
    auto designs = services.designs.list();
    if (!designs) return answer_error(res, 500, designs.error());
    Json list = Json::array();
    for (const auto& design : *designs) list.push_back(summary_json(design));
    answer_json(res, 200, {{"designs", list}});
  });
  server.Post("/api/designs", [&services](const Request& req, Response& res) {
    auto body = json::read_ordered_json(req.body);
    auto request = parse_new_design(body ? std::move(*body) : Json(Json::value_t::discarded));
    if (!request) return answer_error(res, 400, request.error());
    auto design = services.designs.create(*request);
    if (!design) return answer_error(res, 500, design.error());
    answer_json(res, 201, *design);
  });
  server.Get(R"(/api/designs/([^/]*))", [&services](const Request& req, Response& res) {
    auto design = services.designs.get(req.matches[1].str());
    if (!design) return answer_error(res, design.error());
    answer_json(res, 200, *design);
  });
  server.Delete(R"(/api/designs/([^/]*))", [&services](const Request& req, Response& res) {
    auto removed = services.designs.remove(req.matches[1].str());
    if (!removed) return answer_error(res, removed.error());
    answer_json(res, 200, {{"deleted", req.matches[1].str()}});
  });
  server.Post(R"(/api/designs/([^/]*)/elements)", [&services](const Request& req, Response& res) {
    auto body = json::read_ordered_json(req.body);
    auto element = parse_new_element(body ? std::move(*body) : Json(Json::value_t::discarded));
    if (!element) return answer_error(res, 400, element.error());
    auto stored = services.designs.add_element(req.matches[1].str(), *element);
    if (!stored) return answer_error(res, stored.error());
    answer_json(res, 201, *stored);
  });
  server.Post(R"(/api/designs/([^/]*)/changes)", [&services](const Request& req, Response& res) {
    auto body = json::read_ordered_json(req.body);
    if (!body) return answer_error(res, 400, "the body is not JSON: " + body.error());
    auto batch = parse_change_batch(*body);
    if (!batch) return answer_error(res, 400, batch.error());
    auto changed = services.designs.change(req.matches[1].str(), *batch);
    if (!changed) return answer_error(res, changed.error());
    answer_json(res, 200, *changed);
  });
  server.Post(R"(/api/designs/([^/]*)/duplicate)", [&services](const Request& req, Response& res) {
    auto copy = services.designs.duplicate(req.matches[1].str());
    if (!copy) return answer_error(res, copy.error());
    answer_json(res, 201, *copy);
  });
  server.Get(R"(/api/designs/([^/]*)/events)", [&services](const Request& req, Response& res) {
    auto view = services.designs.open_view(req.matches[1].str());
    if (!view) return answer_error(res, view.error());
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", ViewStream(std::move(view->second), event_frame("snapshot", view->first)));
  });
}

// Each live view holds a thread of the server while it is open; the pool has room for all of
// them and for the page's other requests besides. Stopping the server first ends the views,
// or joining the pool would wait for their clients.
class ServingPool : public httplib::ThreadPool {
 public:
  explicit ServingPool(DesignEvents& events) : ThreadPool(kMaxLiveViews + 16), events_(events) {}
  void shutdown() override {
    events_.close_all();
    ThreadPool::shutdown();
  }

 private:
  DesignEvents& events_;
};

void install_asset_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/assets", [&services](const Request&, Response& res) {
    auto folder = assets_folder(services.config.data_dir);
    Json images = Json::array();
    if (folder)
      for (const auto& image : list_assets(*folder)) images.push_back({{"path", image.path}, {"size", image.size}});
    answer_json(res, 200, {{"folder", folder ? Json(platform::path_to_utf8(*folder)) : Json(nullptr)}, {"images", images}});
  });
  // The path arrives decoded: "%2e%2e" is "..", "%2f" a "/", and both are judged as such.
  server.Get(R"(/api/assets/(.+))", [&services](const Request& req, Response& res) {
    auto folder = assets_folder(services.config.data_dir);
    if (!folder) return answer_error(res, 404, "no assets folder is set");
    auto file = find_asset(*folder, req.matches[1].str());
    if (!file) return answer_error(res, file.error().kind == AssetError::Kind::Refused ? 403 : 404, file.error().message);
    // Designs draw no asset larger than this, and a request must not load a huge file whole.
    std::error_code size_error;
    if (std::filesystem::file_size(file->path, size_error) > kMaxAssetBytes && !size_error)
      return answer_error(res, 413, "This image is larger than 32 MiB, the most a design can use.");
    auto bytes = read_file(file->path, kMaxAssetBytes);
    if (!bytes) return answer_error(res, 404, "Cannot read the image: " + bytes.error());
    // The bytes say what is sent, not the name; a file changed since it was looked at is
    // judged again.
    auto type = image_type_of(*bytes);
    if (!type) return answer_error(res, 404, json::quote(json::excerpt(req.matches[1].str())) + " is not an image file");
    // An SVG can hold scripts: opened on its own it must not run them as this engine's page.
    if (*type == "image/svg+xml") res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*bytes), std::string(*type));
  });
}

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
      return answer_json(res, 503, {{"error", "Photo search needs the Vorel desktop app."}, {"code", "needs-desktop"}});
    answer_error(res, 502, found.error().message);
  });
}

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
    auto body = read_file(*file);
    if (!body) return answer_error(res, 500, "Cannot read " + body.error());
    // After a web update the shell reloads the page: it must get the new files, not cached ones.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*body), content_type_for(*file));
  });
}

}  // namespace

// The refusal before any route, whatever the request asked for.
HandlerResponse refuse(const Request& req, Response& res, int status, const std::string& message) {
  // cpp-httplib cuts every answer, refusals included, to the ranges that the request named.
  // The request is the server's own object for this one exchange: forgetting its ranges
  // sends the refusal whole.
  const_cast<Request&>(req).ranges.clear();
  answer_error(res, status, message);
  return HandlerResponse::Handled;
}

void install_routes(httplib::Server& server, EngineServices& services) {
  server.set_pre_routing_handler([&services](const Request& req, Response& res) {
    // A page of another site whose name was made to resolve to 127.0.0.1 (DNS rebinding)
    // reaches this port with its own name in Host: answer only the names the engine has.
    if (!is_own_host(req.get_header_value("Host"), services.port))
      return refuse(req, res, 421, "this engine answers only at 127.0.0.1:" + std::to_string(services.port));
    const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if ((changes || req.path.starts_with("/api/")) && req.has_header("Origin") &&
        !is_own_origin(req.get_header_value("Origin"), services.port))
      return refuse(req, res, 403, "requests from other sites are not accepted");
    if (needs_credential(req.path) && !has_credential(req, services.config.mcp_token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      return refuse(req, res, 401, "this needs the engine's token or the Vorel app's session");
    }
    // One range at most: several (overlapping ones among them) would make a small request
    // cost many copies of a file.
    if (req.ranges.size() > 1) return refuse(req, res, 416, "only one range is served per request");
    return HandlerResponse::Unhandled;
  });
  server.Get("/health", [](const Request&, Response& res) { answer_json(res, 200, {{"status", "ok"}}); });
  install_mcp_routes(server, services);
  install_settings_routes(server, services);
  server.new_task_queue = [&services] { return new ServingPool(services.designs.events()); };
  install_design_routes(server, services);
  install_asset_routes(server, services);
  install_photo_routes(server, services);
  install_render_routes(server, services.renderer);
  install_web_routes(server, services);

  // Errors without a body of their own (no route, payload too large) still answer JSON.
  server.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) answer_error(res, res.status, reason_of(res.status));
  });
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "vorel-engine: %s %s failed: %s\n", escaped_for_log(req.method).c_str(),
                 escaped_for_log(req.path).c_str(), what.c_str());
    answer_error(res, 500, "internal error");
  });
  server.set_logger([&services](const Request& req, const Response& res) {
    services.log.record(req.method, req.path, res.status);
  });
}

}  // namespace vorel::engine_program
