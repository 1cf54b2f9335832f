#include "server/routes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/request_bytes.h"
#include "platform/memory.h"
#include "server/access.h"
#include "server/route_areas.h"

namespace vorel::engine_program {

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

void answer_error(Response& res, const DesignError& error) { answer_error(res, http_status(error), error.message); }
void answer_error(Response& res, const RenderError& error) { answer_error(res, error.status, error.message); }

namespace {

// True when value is exactly <name>:<port>. Compared piece by piece: building "name" + ":port"
// strings here trips a false -Wrestrict of GCC 12 in optimised builds.
bool is_name_at_port(std::string_view value, std::string_view name, std::uint16_t port) {
  if (!value.starts_with(name)) return false;
  value.remove_prefix(name.size());
  return value.starts_with(':') && value.substr(1) == std::to_string(port);
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  // The shell shows the engine's pages on 127.0.0.1 and also lets them be opened on
  // localhost at the same port: both are this engine.
  return is_name_at_port(origin, "http://127.0.0.1", port) || is_name_at_port(origin, "http://localhost", port);
}

bool is_own_host(std::string host, std::uint16_t port) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return is_name_at_port(host, "127.0.0.1", port) || is_name_at_port(host, "localhost", port);
}

// Where a body over kMaxRequestBytes is sent (see install_routes), and the path it was sent
// to. A request is served on one thread from its start to its answer.
constexpr const char* kOversizedBody = "/api/.oversized-body";
thread_local std::string oversized_path;

// After a request that went through this many bytes, freed memory is given back. A release
// after a change of a design of tens of MiB takes some 10 to 40 ms of CPU, about one per cent
// of the change itself; after small requests it is not worth its walk through the heaps.
constexpr std::size_t kReleaseAfterBytes = 8 * 1024 * 1024;

std::string reason_of(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "the request body is larger than " + std::to_string(kMaxRequestBytes >> 20) + " MiB";
    case 503: return "the engine is busy; try again";
    case 414: return "the address is too long";
    case 421: return "misdirected request";
    default: return "error " + std::to_string(status);
  }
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
  // The larger limit is the media store's (POST /api/media); every other route's is held to
  // kMaxRequestBytes before routing.
  server.set_payload_max_length(std::max(kMaxRequestBytes, kMaxMediaBytes));
  auto read_unkept = [](const Request& req, Response& res, const httplib::ContentReader& read) {
    read([](const char*, std::size_t) { return true; });
    // The access log names what was asked for.
    if (!oversized_path.empty()) const_cast<Request&>(req).path = std::exchange(oversized_path, {});
    answer_error(res, 413, reason_of(413));
  };
  server.Post(kOversizedBody, read_unkept);
  server.Put(kOversizedBody, read_unkept);
  server.Patch(kOversizedBody, read_unkept);
  server.Delete(kOversizedBody, read_unkept);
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
    // cpp-httplib checks its body limit against Content-Length only: a chunked body it would
    // read whole, whatever its size. Refused unread; what follows of it is read as further
    // requests, each of a bounded size, until the connection's few keep-alive requests are
    // used up.
    if (req.has_header("Transfer-Encoding"))
      return refuse(req, res, 411,
                    "a chunked request body is not taken; send it with a Content-Length, of at most " +
                        std::to_string(kMaxRequestBytes >> 20) + " MiB");
    // Without either header a request has no body (RFC 9112), where cpp-httplib would read
    // one up to the end of the connection.
    if (!req.has_header("Content-Length")) const_cast<Request&>(req).set_header("Content-Length", "0");
    // cpp-httplib's own limit is the media store's (it reads the length the same way): a
    // larger body of another route goes to the route that reads it to its end unkept and
    // answers 413, so that the client gets its answer and the connection stays in step.
    const bool has_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (has_body && req.path != "/api/media" && req.get_header_value<std::uint64_t>("Content-Length") > kMaxRequestBytes) {
      oversized_path = req.path;
      const_cast<Request&>(req).path = kOversizedBody;
    }
    return HandlerResponse::Unhandled;
  });
  server.Get("/health", [](const Request&, Response& res) { answer_json(res, 200, {{"status", "ok"}}); });
  install_mcp_routes(server, services);
  install_settings_routes(server, services);
  install_design_routes(server, services);
  install_asset_routes(server, services);
  install_media_routes(server, services);
  install_photo_routes(server, services);
  install_render_routes(server, services);
  install_web_routes(server, services);

  // Errors without a body of their own (no route, payload too large) still answer JSON.
  server.set_error_handler([](const Request& req, Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413 && req.path == "/api/media")
      return answer_json(res, 413, {{"error", "This image is larger than 32 MiB, the most a design can use."}, {"code", "too-large"}});
    answer_error(res, res.status, reason_of(res.status));
  });
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    bool out_of_memory = false;  // the request was too large for the memory there is
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc& e) {
      what = e.what();
      out_of_memory = true;
    } catch (const std::length_error& e) {  // a string or list longer than it can be
      what = e.what();
      out_of_memory = true;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "vorel-engine: %s %s failed: %s\n", escaped_for_log(req.method).c_str(),
                 escaped_for_log(req.path).c_str(), what.c_str());
    if (!out_of_memory) return answer_error(res, 500, "internal error");
    // What the failed request held is free again: give it back before the next one.
    platform::release_free_memory();
    answer_error(res, 413, "this request needs more memory than the engine has; try a smaller one");
  });
  server.set_logger([&services](const Request& req, const Response& res) {
    services.log.record(req.method, req.path, res.status);
    // Called once the answer is sent: the request's work is over, only its two bodies are left.
    if (take_request_bytes() + req.body.size() + res.body.size() >= kReleaseAfterBytes)
      platform::release_free_memory();
  });
}

}  // namespace vorel::engine_program
