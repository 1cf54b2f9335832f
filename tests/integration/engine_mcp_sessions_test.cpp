// The engine's MCP sessions and resources over real HTTP: a session's stream carries the
// changes of the designs it follows, whoever made them; sessions, streams, subscriptions
// and waiting messages are bounded; designs read as resources, page by page.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine_under_test.h"
#include "test_support.h"

namespace vorel::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string& kToken = kEngineToken;

class EngineMcpSessions : public EngineTest {
 protected:

  // One JSON-RPC request; the answer's body as JSON (null when it is not JSON).
  Json rpc(const std::string& method, Json params = Json::object(), const std::string& session = "",
           int* status = nullptr) {
    httplib::Headers headers;
    if (!session.empty()) headers.emplace("Mcp-Session-Id", session);
    Json body = {{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", std::move(params)}};
    auto answer = client().Post("/mcp", headers, body.dump(), "application/json");
    if (!answer) return nullptr;
    if (status) *status = answer->status;
    last_session_ = answer->get_header_value("Mcp-Session-Id");
    return Json::parse(answer->body, nullptr, false);
  }

  std::string initialize() {
    rpc("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                       {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    return last_session_;
  }

  std::string create_design(const std::string& name) {
    auto made = client().Post("/api/designs", Json{{"name", name}}.dump(), "application/json");
    return Json::parse(made->body)["id"];
  }

  void change(const std::string& id, const std::string& name) {
    Json batch = {{"client", "page"}, {"ops", Json::array({{{"op", "design"}, {"set", {{"name", name}}}}})}};
    ASSERT_EQ(client().Post("/api/designs/" + id + "/changes", batch.dump(), "application/json")->status, 200);
  }

  int next_id_ = 0;
  std::string last_session_;
};

// A session's stream (GET /mcp), read on a thread of its own: the messages of its events.
class Stream {
 public:
  Stream(std::uint16_t port, const std::string& session) : client_("127.0.0.1", port) {
    client_.set_bearer_token_auth(kToken);
    client_.set_read_timeout(60);
    thread_ = std::thread([this, session] {
      httplib::Headers headers = {{"Mcp-Session-Id", session}, {"Accept", "text/event-stream"}};
      auto answer = client_.Get("/mcp", headers, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        return !stop_;
      });
      std::lock_guard lock(mutex_);
      status_ = answer ? answer->status : -1;
      ended_ = true;
    });
  }
  ~Stream() {
    stop_ = true;
    // A stop before the request has gone out is not seen by it: stop until it has ended.
    while (!ended()) {
      client_.stop();
      std::this_thread::sleep_for(20ms);
    }
    thread_.join();
  }
  // The methods of the messages received so far.
  std::vector<std::string> methods() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (std::size_t at = text_.find("data: "); at != std::string::npos; at = text_.find("data: ", at + 1)) {
      auto message = Json::parse(text_.substr(at + 6, text_.find('\n', at) - at - 6), nullptr, false);
      found.push_back(message.value("method", "?"));
    }
    return found;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  int status_ = 0;
};

TEST_F(EngineMcpSessions, AStreamCarriesTheChangesOfFollowedDesignsUntilTheSessionEnds) {
  const std::string session = initialize();
  ASSERT_EQ(session.size(), 32u);
  const std::string followed = create_design("Followed"), other = create_design("Other");

  EXPECT_EQ(client().Get("/mcp", {{"Mcp-Session-Id", session}})->status, 406);  // no event stream asked for
  EXPECT_EQ(client().Get("/mcp", {{"Accept", "text/event-stream"}})->status, 400);
  Stream stream(port_, session);
  ASSERT_TRUE(eventually([&] { return stream.text().starts_with(": open"); }));
  EXPECT_EQ(client().Get("/mcp", {{"Mcp-Session-Id", session}, {"Accept", "text/event-stream"}})->status, 409);

  EXPECT_EQ(rpc("resources/subscribe", {{"uri", "vorel://design/" + followed}}, session)["result"], Json::object());
  change(other, "Not followed");
  change(followed, "Changed once");
  create_design("Third");
  ASSERT_TRUE(eventually([&] { return stream.methods().size() >= 3; })) << stream.text();
  std::this_thread::sleep_for(300ms);
  // The two designs made before the stream opened waited for it as one list change.
  EXPECT_EQ(stream.methods(), (std::vector<std::string>{"notifications/resources/list_changed",
                                                        "notifications/resources/updated",
                                                        "notifications/resources/list_changed"}))
      << stream.text();
  EXPECT_NE(stream.text().find("\"uri\":\"vorel://design/" + followed + "\""), std::string::npos);

  // Ending the session ends its stream; the session's id is then answered 404 everywhere.
  EXPECT_EQ(client().Delete("/mcp", {{"Mcp-Session-Id", session}})->status, 204);
  EXPECT_TRUE(eventually([&] { return stream.ended(); }));
  int status = 0;
  rpc("ping", {}, session, &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(client().Delete("/mcp", {{"Mcp-Session-Id", session}})->status, 404);
  EXPECT_EQ(client().Get("/mcp", {{"Mcp-Session-Id", session}, {"Accept", "text/event-stream"}})->status, 404);

  // Without a session there is nowhere to send updates or log lines.
  EXPECT_EQ(rpc("resources/subscribe", {{"uri", "vorel://design/" + followed}})["error"]["code"], -32600);
  EXPECT_EQ(rpc("logging/setLevel", {{"level", "info"}})["error"]["code"], -32600);
  const std::string next = initialize();
  EXPECT_EQ(rpc("logging/setLevel", {{"level", "loud"}}, next)["error"]["code"], -32602);
}

TEST_F(EngineMcpSessions, SessionsStreamsSubscriptionsAndWaitingMessagesAreBounded) {
  // The oldest of more sessions than are kept is let go; the newest still answers.
  const std::string first = initialize();
  std::string newest;
  for (int i = 0; i < 100; ++i) newest = initialize();
  int status = 0;
  rpc("ping", {}, first, &status);
  EXPECT_EQ(status, 404);
  rpc("ping", {}, newest, &status);
  EXPECT_EQ(status, 200);

  // Subscriptions: URIs of any kind are kept, up to a number; an unusable one is refused.
  EXPECT_EQ(rpc("resources/subscribe", {{"uri", std::string(3000, 'u')}}, newest)["error"]["code"], -32602);
  EXPECT_EQ(rpc("resources/subscribe", {{"uri", ""}}, newest)["error"]["code"], -32602);
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(rpc("resources/subscribe", {{"uri", "test://" + std::to_string(i)}}, newest).contains("result"));
  EXPECT_EQ(rpc("resources/subscribe", {{"uri", "test://one-too-many"}}, newest)["error"]["code"], -32602);
  EXPECT_TRUE(rpc("resources/subscribe", {{"uri", "test://0"}}, newest).contains("result"));  // already kept

  // Messages wait for a stream that is not open yet: many changes of one design wait as
  // one update, and log lines beyond the queue's size push out the oldest.
  const std::string session = initialize();
  const std::string id = create_design("Busy");
  rpc("resources/subscribe", {{"uri", "vorel://design/" + id}}, session);
  for (int i = 0; i < 50; ++i) change(id, "Name " + std::to_string(i));
  rpc("logging/setLevel", {{"level", "debug"}}, session);
  for (int i = 0; i < 300; ++i)
    rpc("tools/call", {{"name", "get_design"}, {"arguments", {{"id", "missing-" + std::to_string(i)}}}}, session);
  Stream stream(port_, session);
  ASSERT_TRUE(eventually([&] { return stream.methods().size() >= 128; }));
  std::this_thread::sleep_for(300ms);
  auto methods = stream.methods();
  EXPECT_EQ(methods.size(), 128u);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "notifications/resources/updated"), 0)
      << "the update was the oldest message and was pushed out by log lines";
  EXPECT_NE(stream.text().find("missing-299"), std::string::npos);

  // Streams: each holds a thread, so only so many are open at once.
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 40; ++i) streams.push_back(std::make_unique<Stream>(port_, initialize()));
  ASSERT_TRUE(eventually([&] {
    return std::count_if(streams.begin(), streams.end(), [](auto& s) { return s->ended() && s->status() == 503; }) >= 9;
  }));
  EXPECT_EQ(client().Get("/health")->status, 200);  // the server still answers everything else
}

// A design sent to the trash by the tool leaves the resources and the list; one restored
// from the trash comes back to both, and each move is a list change.
TEST_F(EngineMcpSessions, TrashedDesignsLeaveTheResourcesAndARestoreBringsThemBack) {
  const std::string session = initialize();
  const std::string id = create_design("Trashed");
  Stream stream(port_, session);
  ASSERT_TRUE(eventually([&] { return stream.methods().size() == 1; })) << stream.text();  // the creation
  auto uris = [&] {
    std::vector<std::string> listed;
    const Json page = rpc("resources/list", Json::object(), session);
    for (const auto& resource : page["result"]["resources"]) listed.push_back(resource["uri"]);
    return listed;
  };
  auto listed_ids = [&] {
    Json call = rpc("tools/call", {{"name", "list_designs"}, {"arguments", Json::object()}}, session);
    std::vector<std::string> listed;
    for (const auto& design : call["result"]["structuredContent"]["designs"]) listed.push_back(design["id"]);
    return listed;
  };
  ASSERT_EQ(uris(), std::vector<std::string>{"vorel://design/" + id});

  Json deleted = rpc("tools/call", {{"name", "delete_design"}, {"arguments", {{"id", id}}}}, session);
  EXPECT_EQ(deleted["result"]["isError"], false) << deleted.dump();
  ASSERT_TRUE(eventually([&] { return stream.methods().size() == 2; })) << stream.text();
  EXPECT_EQ(uris(), std::vector<std::string>{});
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});

  ASSERT_EQ(client().Post("/api/trash/" + id + "/restore", "", "application/json")->status, 200);
  ASSERT_TRUE(eventually([&] { return stream.methods().size() == 3; })) << stream.text();
  EXPECT_EQ(stream.methods().back(), "notifications/resources/list_changed");
  EXPECT_EQ(uris(), std::vector<std::string>{"vorel://design/" + id});
  EXPECT_EQ(listed_ids(), std::vector<std::string>{id});
}

TEST_F(EngineMcpSessions, DesignsReadAsResourcesPageByPage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(create_design("Design " + std::to_string(i)));
  std::set<std::string> listed;
  Json params = Json::object();
  int pages = 0;
  for (;;) {
    Json page = rpc("resources/list", params)["result"];
    ++pages;
    for (const auto& resource : page["resources"]) {
      EXPECT_TRUE(listed.insert(resource["uri"]).second) << "listed twice: " << resource["uri"];
      EXPECT_EQ(resource["mimeType"], "application/json");
    }
    if (!page.contains("nextCursor")) break;
    params = {{"cursor", page["nextCursor"]}};
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(listed.size(), 120u);
  EXPECT_EQ(rpc("resources/list", {{"cursor", "x"}})["error"]["code"], -32602);

  Json read = rpc("resources/read", {{"uri", "vorel://design/" + ids[7]}})["result"]["contents"][0];
  EXPECT_EQ(read["mimeType"], "application/json");
  EXPECT_EQ(Json::parse(read["text"].get<std::string>())["name"], "Design 7");
  Json picture = rpc("resources/read", {{"uri", "vorel://design/" + ids[7] + "/preview.png"}})["result"]["contents"][0];
  EXPECT_EQ(picture["mimeType"], "image/png");
  EXPECT_TRUE(picture["blob"].get<std::string>().starts_with("iVBORw0KGgo"));  // the PNG signature in base64

  for (const std::string& uri : std::vector<std::string>{"vorel://design/no-such-design", "vorel://design/../settings",
                                                         "file:///etc/passwd", "vorel://design/",
                                                         std::string("vorel://design/a\0b", 18)}) {
    Json answer = rpc("resources/read", {{"uri", uri}});
    EXPECT_EQ(answer["error"]["code"], -32002) << uri;
  }
  EXPECT_EQ(rpc("resources/templates/list")["result"]["resourceTemplates"].size(), 2u);
}

}  // namespace
}  // namespace vorel::test
