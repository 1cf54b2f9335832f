// The designs: /api/designs, a design, its elements, changes and copies, its live view
// (design_events.h), the selection its views report (selections.h), and the trash
// (/api/trash, trash.h).
#include "server/route_areas.h"

#include "designs/design_events.h"
#include "designs/design_elements.h"
#include "designs/selections.h"
#include "json/read.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

namespace {

// Each live view and each MCP session's stream holds a thread of the server while it is
// open; the pool has room for all of them and for other requests besides. Stopping the
// server first ends the streams, or joining the pool would wait for their clients.
class ServingPool : public httplib::ThreadPool {
 public:
  ServingPool(DesignEvents& events, McpSessions& sessions)
      : ThreadPool(kMaxLiveViews + kMaxMcpStreams + 16), events_(events), sessions_(sessions) {}
  void shutdown() override {
    events_.close_all();
    sessions_.close_all();
    ThreadPool::shutdown();
  }

 private:
  DesignEvents& events_;
  McpSessions& sessions_;
};

// POST /api/designs/<id>/selection {client, elementIds}: the selection of the view `client`,
// which has the design's live view open.
void report_selection(EngineServices& services, const Request& req, Response& res) {
  const std::string id = req.matches[1].str();
  if (req.body.size() > kMaxSelectionBodyBytes)
    return answer_error(res, 413, "a selection is at most " + std::to_string(kMaxSelectionBodyBytes >> 20) +
                                      " MiB of JSON");
  auto body = json::read_ordered_json(req.body);
  if (!body) return answer_error(res, 400, "the body is not JSON: " + body.error());
  auto report = parse_selection_report(*body);
  if (!report) return answer_error(res, 400, report.error());
  const std::size_t count = report->element_ids.size();
  auto reported = services.selections.report(id, std::move(*report));
  if (!reported) {
    // Only a view of a design that exists can be open: say which of the two is missing.
    if (!is_valid_design_id(id)) return answer_error(res, 400, "not a design id");
    auto design = services.designs.get(id);
    if (!design) return answer_error(res, design.error());
    return answer_error(res, 409, reported.error());
  }
  answer_json(res, 200, {{"design", id}, {"selected", count}});
}

void install_trash_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/trash", [&services](const Request&, Response& res) {
    auto trashed = services.designs.list_trash();
    if (!trashed) return answer_error(res, 500, trashed.error());
    Json list = Json::array();
    for (const auto& entry : *trashed) list.push_back(trashed_json(entry));
    answer_json(res, 200, {{"trash", list}});
  });
  server.Post(R"(/api/trash/([^/]*)/restore)", [&services](const Request& req, Response& res) {
    auto restored = services.designs.restore(req.matches[1].str());
    if (!restored) return answer_error(res, restored.error());
    answer_json(res, 200, {{"restored", trashed_json(*restored)}});
  });
  server.Delete(R"(/api/trash/([^/]*))", [&services](const Request& req, Response& res) {
    auto removed = services.designs.remove_from_trash(req.matches[1].str());
    if (!removed) return answer_error(res, removed.error());
    answer_json(res, 200, {{"removed", req.matches[1].str()}});
  });
}

}  // namespace

void install_design_routes(httplib::Server& server, EngineServices& services) {
  server.new_task_queue = [&services] { return new ServingPool(services.designs.events(), services.mcp.sessions()); };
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
    services.selections.drop_design(req.matches[1].str());
    answer_json(res, 200, {{"deleted", req.matches[1].str()}});
  });
  install_trash_routes(server, services);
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
  server.Post(R"(/api/designs/([^/]*)/selection)", [&services](const Request& req, Response& res) {
    report_selection(services, req, res);
  });
  // ?client=<view id> ties the view's selection to this stream: it goes when the stream ends.
  server.Get(R"(/api/designs/([^/]*)/events)", [&services](const Request& req, Response& res) {
    const std::string client = req.get_param_value("client");
    if (req.has_param("client") && !is_valid_element_id(client))
      return answer_error(res, 400, "client must be the view's id: 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
    auto view = services.designs.open_view(req.matches[1].str());
    if (!view) return answer_error(res, view.error());
    res.set_header("Cache-Control", "no-cache");
    httplib::ContentProviderResourceReleaser ended;
    if (!client.empty()) {
      const std::string id = req.matches[1].str();
      services.selections.stream_opened(id, client);
      // Called once, when the answer is done with: the stream ended or was never sent.
      ended = [&selections = services.selections, id, client](bool) { selections.stream_ended(id, client); };
    }
    res.set_chunked_content_provider(
        "text/event-stream", ViewStream(std::move(view->second), event_frame("snapshot", view->first)), std::move(ended));
  });
}

}  // namespace vorel::engine_program
