// The bundled companion engine, run as the shell runs it: environment in, ready line out,
// HTTP on 127.0.0.1, end after the end of its input once nobody else uses it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_process.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Exactly 64 characters. The tests build wrong tokens from it by adding or dropping one character,
// and search logs and error bodies for it, so it must not occur in them by chance.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using vorel::test::engine_exe;
using vorel::test::EngineProcess;

// A loopback port that was free a moment ago: nothing listens there.
std::uint16_t port_without_listener() {
  // Port 0 lets the kernel pick a free port, getsockname reads back which one, and closing the
  // socket leaves that number with no listener. The number is not reserved, so callers should use
  // it soon. The check on bind is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// A stand-in for the shell's render service: records what the engine sends it, and answers
// browse jobs with whatever the test set.
class FakeRenderService {
 public:
  // One request as received. A header the engine did not send is stored as an empty string, so a
  // missing Authorization shows up as a failed comparison and not as an exception.
  struct Call {
    std::string path, authorization, content_type, body;
  };

  // Registers the handlers, binds, then listens on a thread of its own. Because the constructor
  // waits until the server runs, base() names a port that already accepts connections when the
  // engine is started with it, and a quick destructor cannot call stop() before listening has
  // begun.
  FakeRenderService() {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mutex_);
      calls_.push_back({req.path, req.get_header_value("authorization"), req.get_header_value("content-type"), req.body});
    };
    server_.Post("/settings-changed", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{\"ok\":true}", "application/json");
    });
    server_.Post("/browse", [this, record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // record has released the mutex by the time it returns, so the handler can take it again
      // here. Holding one lock around both steps would deadlock, since std::mutex is not
      // recursive.
      std::lock_guard lock(mutex_);
      res.status = browse_status_;
      res.set_content(browse_body_, "application/json");
    });
    // Binding happens before the thread starts because listen_after_bind blocks until stop(), and
    // port_ must be known to the constructing thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  // stop() makes listen_after_bind return, which lets join() finish. Without the join, destroying
  // a joinable std::thread would terminate the whole test program.
  ~FakeRenderService() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because the handlers append on the server's threads while
  // the test reads. Each call is a snapshot, so a test must ask again after a new request.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Takes effect for the next browse job and stays until it is replaced. Status and body change
  // under one lock, so a job never sees the status of one answer with the body of another.
  void answer_browse(int status, std::string body) {
    std::lock_guard lock(mutex_);
    browse_status_ = status;
    browse_body_ = std::move(body);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  // Until a test calls answer_browse, a browse job is answered with HTTP 200 and a failure in the
  // body. A search that reaches the shell then ends as a 502, which tells it apart from one
  // refused earlier with a 400.
  int browse_status_ = 200;
  std::string browse_body_ = R"({"ok":false,"reason":"timeout","title":""})";
};

// Gives each test its own temporary folder, web folder and, once started, engine process.
// GoogleTest makes a new fixture object per test, so files, port and request ids do not carry
// over. Tests normally call start() first, since client(), post_mcp(), rpc() and api() all talk to
// port_, which is 0 until then.
class EngineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(web_);
    vorel::test::write_text(web_ / "index.html", "<!doctype html><title>index</title>");
    vorel::test::write_text(web_ / "app.js", "console.log(1);");
    // Placed one level above the web folder, so that a request path that climbs out with a single
    // \"..\" would find a real file there. Without it a 404 would prove nothing.
    vorel::test::write_text(dir_ / "secret.txt", "outside the web folder");
  }

  // PORT 0 leaves the choice of port to the engine, so tests can run side by side. The real number
  // comes back through the ready line. The data folder is only named here, not created, which is
  // why tests that put files in it create it themselves.
  std::map<std::string, std::string> env() const {
    return {{"PORT", "0"}, {"VOREL_DATA", data_.string()}, {"VOREL_MCP_TOKEN", kToken},
            {"VOREL_WEB_DIST", web_.string()}, {"VOREL_APP_VERSION", "9.8.7"}};
  }

  // Entries in extra override those of env(). Calling it again is allowed: emplace first destroys
  // the previous EngineProcess, which kills and reaps it if it has not ended, and then starts the
  // new one on the same data folder.
  std::uint16_t start(std::map<std::string, std::string> extra = {}) {
    auto vars = env();
    for (auto& [name, value] : extra) vars[name] = value;
    engine_.emplace(vars);
    port_ = engine_->ready_port();
    return port_;
  }

  // A client of the engine's own user: every request carries the token unless it names
  // an Authorization of its own.
  httplib::Client client() const {
    // Builds a new client for each call, so tests that send from several threads do not share a
    // connection. It reads port_ at that moment and therefore follows a restart of the engine.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    c.set_bearer_token_auth(kToken);
    return c;
  }

  // Uses a plain client and not client(), so the only Authorization header is the one built here.
  // An empty token sends no such header at all, and any other text is sent as a Bearer token.
  httplib::Result post_mcp(const std::string& body, const std::string& token = kToken) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return c.Post("/mcp", headers, body, "application/json");
  }

  // Sends one request with a fresh id and checks that the reply carries the same id. It insists on
  // HTTP 200 even where the reply holds a JSON-RPC error, so refusals at the HTTP level have to be
  // tested through post_mcp.
  Json rpc(const std::string& method, const Json& params = Json::object()) {
    Json request = {{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", params}};
    auto answer = post_mcp(request.dump());
    EXPECT_TRUE(answer) << method;
    // Returns JSON null when there was no answer. Indexing null with a key yields null again, so a
    // caller's [\"result\"] comparison fails plainly and does not crash.
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    Json reply = Json::parse(answer->body);
    EXPECT_EQ(reply["id"], next_id_);
    return reply;
  }

  // Failures inside a tool come back here as a result with isError true. A call the server rejects
  // as such has an error member and no result, so this gives null; tests of that case use rpc
  // directly.
  Json call_tool(const std::string& name, const Json& arguments) {
    return rpc("tools/call", {{"name", name}, {"arguments", arguments}})["result"];
  }

  // The engine as the desktop shell starts it: with its render service, which browses.
  std::uint16_t start_with(const FakeRenderService& shell, const std::string& ops = "browse,settings") {
    // Here the engine gets the same token for the render service as for its own clients. Tests
    // that must tell the two apart pass \"render-secret\" through start() instead.
    return start({{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", kToken}, {"VOREL_SHELL_OPS", ops}});
  }

  // A GET or POST of the page's API that must answer `status` with JSON.
  Json api(const std::string& method, const std::string& path, int status, const std::string& body = "") {
    // Anything but \"GET\" is sent as a POST, so PUT and DELETE need client() directly.
    auto answer = method == "GET" ? client().Get(path) : client().Post(path, body, "application/json");
    EXPECT_TRUE(answer) << method << " " << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, status) << method << " " << path << " " << body.substr(0, 200) << " -> " << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
    // With exceptions turned off, a body that is not JSON becomes a discarded value. The caller's
    // comparison then fails with the test's own message, and the exception does not end the test.
    return Json::parse(answer->body, nullptr, false);
  }

  // The order of these members matters. data_ and web_ are built from dir_, so it must come first,
  // and since members are destroyed in reverse, engine_ is killed and reaped before the folder
  // object goes away.
  vorel::test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path web_ = dir_ / "web";
  std::optional<EngineProcess> engine_;
  std::uint16_t port_ = 0;
  // Incremented before use, so ids run from 1 and differ between the calls of one test. It has no
  // lock: rpc and call_tool must stay on the test's own thread.
  int next_id_ = 0;
};

TEST_F(EngineProgramTest, AnnouncesItselfAnswersHealthAndEndsWithItsInput) {
  // Starts the engine without start(), because ready_port() keeps only the number and this test
  // needs the whole line.
  engine_.emplace(env());
  std::string line = engine_->first_line();
  ASSERT_TRUE(line.starts_with("VOREL_READY ")) << line;
  // \"VOREL_READY \" is 12 characters long, so the number begins at index 12. The ASSERT above
  // must come first, since substr throws on a line shorter than that.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(12)));
  // Rebuilding the line from the parsed number catches what stoi lets through: for \"VOREL_READY
  // 4000 x\" it would return 4000 and ignore the rest. Leading zeros and a missing line end fail
  // here too.
  EXPECT_EQ(line, "VOREL_READY " + std::to_string(port_) + "\n");
  EXPECT_GT(port_, 0);

  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(Json::parse(health->body), Json({{"status", "ok"}}));

  // Closing the write end gives the engine end of file on its input. wait() returns an empty
  // optional on a time-out, which is not equal to 0, so a hanging engine fails the check as surely
  // as a bad exit status.
  engine_->close_input();
  EXPECT_EQ(engine_->wait(), 0);
}

// Its input ends when its starter lets go or ends, but other processes may still use it:
// the engine serves for as long as any holds a shared lock on engine.users, and then ends.
TEST_F(EngineProgramTest, OutlivesItsInputWhileAnotherProcessUsesIt) {
  // An unreachable render service makes every settings change write a line on standard
  // error, which nobody reads any more.
  start({{"VOREL_RENDER_SHELL", "http://127.0.0.1:" + std::to_string(port_without_listener())},
         {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});
  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json", Json({{"port", port_}, {"token", kToken}}).dump());
  // A flock belongs to the open file description, so this process counts as a user until its last
  // descriptor for it is closed. O_CLOEXEC keeps a started child from inheriting a copy that would
  // prolong the lock.
  int use = open((data_ / "engine.users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(use, LOCK_SH), 0);

  // With the read ends closed, a write by the engine to either stream fails with EPIPE and raises
  // SIGPIPE, whose default action ends a process. The settings changes below provoke such writes,
  // so the engine must withstand them to pass.
  engine_->close_output();
  engine_->close_input();
  for (int i = 0; i < 3; ++i) {
    api("POST", "/api/settings", 200, R"({"lang":"vi"})");
    std::this_thread::sleep_for(100ms);
  }
  // An empty result means still running. Only a successful wait reaps the process and stores its
  // status, so this short wait leaves the later one free to collect the exit.
  EXPECT_EQ(engine_->wait(200ms), std::nullopt);
  EXPECT_EQ(rpc("ping")["result"], Json::object());

  // Closes the only descriptor that holds the shared lock, which releases it. The input ended long
  // before, so this release alone must now bring the engine to its end.
  close(use);
  EXPECT_EQ(engine_->wait(), 0);
}

TEST_F(EngineProgramTest, MissingRequiredVariablesAreAUsageError) {
  // Each run starts from a full environment and then loses one variable, so the message must name
  // that one. Standard output must stay empty because a starter reads it for the ready line.
  for (const char* name : {"PORT", "VOREL_DATA", "VOREL_MCP_TOKEN"}) {
    vorel::test::RunOptions options;
    for (const auto& [key, value] : env()) options.env[key] = value;
    options.env[name] = std::nullopt;
    auto result = vorel::test::run_process({engine_exe().string()}, options);
    // Status 2 marks wrong usage; the test of a taken port expects 1 for a failure at run time, so
    // a starter can tell the two apart.
    EXPECT_EQ(result.status, 2) << name;
    EXPECT_NE(result.err.find(std::string(name) + " is not set"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << name;
  }
}

TEST_F(EngineProgramTest, ATakenPortEndsItWithTheReason) {
  // Runs a second engine to its end on the given port. It must report the address and the system's
  // reason on standard error, leave standard output empty and exit with 1, although it was given
  // input to read.
  auto expect_refused = [this](const std::string& port) {
    vorel::test::RunOptions options;
    for (const auto& [key, value] : env()) options.env[key] = value;
    options.env["PORT"] = port;
    options.input = "kept open until the engine gives up";
    auto result = vorel::test::run_process({engine_exe().string()}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("vorel-engine: cannot listen on 127.0.0.1:" + port +
                              ": Address already in use (os error"),
              std::string::npos)
        << result.err;
  };

  // The first holder is an ordinary listening socket, set up with port 0 and getsockname so that
  // the number is known to be taken. The second case below uses a running engine as the holder.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  expect_refused(std::to_string(ntohs(address.sin_port)));
  close(holder);

  // A second engine on a running engine's port would share its connections.
  expect_refused(std::to_string(start()));
  // The engine that came first must still answer after the other one was turned away.
  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(EngineProgramTest, McpRefusesRequestsWithoutTheToken) {
  start();
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The near misses cover no header, a wrong token, one character too many, the first character
  // missing, the scheme in lower case and the token without a scheme. Only the exact form \"Bearer
  // \" plus the token may pass.
  for (const std::string& authorization :
       std::vector<std::string>{"", "Bearer wrong", "Bearer " + kToken + "0", "Bearer " + kToken.substr(1), "bearer " + kToken,
        kToken}) {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    // client() would add the right token when the header is left out, so the case without
    // Authorization needs a plain client.
    httplib::Client without_token("127.0.0.1", port_);
    auto answer = without_token.Post("/mcp", headers, ping, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401) << authorization;
    EXPECT_TRUE(Json::parse(answer->body).contains("error"));
    // The refusal must not echo the token, not even where the request itself contained it.
    EXPECT_EQ(answer->body.find(kToken), std::string::npos);
  }
  // The same body with the right token succeeds, which shows that the refusals above came from the
  // header and not from the message.
  auto good = post_mcp(ping);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
}

TEST_F(EngineProgramTest, McpSpeaksJsonRpcOverHttp) {
  start();
  Json init = rpc("initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  // A protocol version the engine knows is returned as asked. The unknown \"1999-01-01\" further
  // down is answered with the engine's own choice, 2025-06-18, and not with an error.
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(init["result"]["capabilities"],
            Json::parse(R"({"tools":{"listChanged":false},"resources":{"subscribe":true,"listChanged":true},)"
                        R"("prompts":{"listChanged":false},"completions":{},"logging":{}})"));
  // The version is the VOREL_APP_VERSION value from env(), so it shows that the variable reaches
  // the handshake.
  EXPECT_EQ(init["result"]["serverInfo"], Json({{"name", "vorel-engine"}, {"title", "Vorel"}, {"version", "9.8.7"}}));
  EXPECT_EQ(rpc("initialize", {{"protocolVersion", "1999-01-01"}})["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(rpc("ping")["result"], Json::object());
  // -32601 is JSON-RPC's code for an unknown method. It travels in an HTTP 200 answer, as rpc()
  // checks.
  EXPECT_EQ(rpc("no/such/method")["error"]["code"], -32601);

  std::vector<std::string> names;
  Json tools = rpc("tools/list")["result"]["tools"];
  for (const auto& tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
  }
  // Compares the full list in order, so adding, renaming or moving a tool means changing this list
  // as well.
  EXPECT_EQ(names, (std::vector<std::string>{"list_designs", "create_design", "get_design", "delete_design",
                                             "add_element", "update_element", "remove_element", "set_background",
                                             "apply_changes", "search_photos", "render_design", "export_design",
                                             "get_selection"}));

  // A message without an id is a notification and gets no JSON-RPC reply: 202 with an empty body.
  // It goes through post_mcp because rpc() always adds an id and expects one back.
  auto notification = post_mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->status, 202);
  EXPECT_EQ(notification->body, "");

  auto garbage = post_mcp("{not json");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 400);
  EXPECT_EQ(Json::parse(garbage->body)["error"]["code"], -32700);

  // The batch holds a ping with id \"a\" and a notification for an unknown method. Only the ping
  // gets an entry in the answer; the notification yields neither a result nor an error.
  auto batch = post_mcp(R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"x"}])");
  ASSERT_TRUE(batch);
  EXPECT_EQ(Json::parse(batch->body), Json::parse(R"([{"jsonrpc":"2.0","id":"a","result":{}}])"));
}

TEST_F(EngineProgramTest, DesignToolsCreateListAndGetDesignFiles) {
  start();
  Json created = call_tool("create_design", {{"name", "  Summer poster "}, {"width", 800}, {"height", 600}});
  ASSERT_EQ(created["isError"], false) << created.dump();
  EXPECT_EQ(created["content"][0]["type"], "text");
  std::string id = created["structuredContent"]["id"];
  // The file is named by the generated id, never by the name the caller gave. The spaces around \"
  // Summer poster \" are trimmed before the name is stored.
  EXPECT_TRUE(fs::is_regular_file(data_ / "designs" / (id + ".json")));
  EXPECT_EQ(Json::parse(vorel::test::read_text(data_ / "designs" / (id + ".json")))["name"], "Summer poster");

  // A name is only data, so one that looks like a path is accepted and kept as it is. What must
  // hold is that the id, which becomes the file name, consists of lower-case hex digits. Leaving
  // out width and height is allowed too.
  Json second = call_tool("create_design", {{"name", "../../evil"}});
  ASSERT_EQ(second["isError"], false);
  std::string second_id = second["structuredContent"]["id"];
  EXPECT_NE(second_id, id);
  EXPECT_EQ(second_id.find_first_not_of("0123456789abcdef"), std::string::npos) << second_id;

  Json listed = call_tool("list_designs", Json::object())["structuredContent"]["designs"];
  // The designs are expected in the order they were made. Sorting by name would put \"../../evil\"
  // before \"Summer poster\" and fail here.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["name"], "Summer poster");
  EXPECT_EQ(listed[0]["width"], 800);
  EXPECT_EQ(listed[0]["version"], 1);
  EXPECT_EQ(listed[1]["id"], second_id);
  EXPECT_EQ(listed[1]["name"], "../../evil");

  Json got = call_tool("get_design", {{"id", id}});
  EXPECT_EQ(got["structuredContent"]["width"], 800);
  // The text part carries the design as serialized JSON, for clients that do not read
  // structuredContent.
  EXPECT_EQ(Json::parse(got["content"][0]["text"].get<std::string>())["id"], id);

  // Three kinds of bad arguments: an empty name, a width of 0 and no name at all. Each is a tool
  // error inside a normal result, while the unknown tool below is a JSON-RPC error with code
  // -32602.
  for (const Json& bad : {Json({{"name", ""}}), Json({{"name", "x"}, {"width", 0}}), Json({{"width", 10}})}) {
    Json refused = call_tool("create_design", bad);
    EXPECT_EQ(refused["isError"], true) << bad.dump();
  }
  EXPECT_EQ(call_tool("get_design", {{"id", "0000"}})["isError"], true);
  EXPECT_EQ(rpc("tools/call", {{"name", "no_such_tool"}})["error"]["code"], -32602);

  EXPECT_EQ(call_tool("delete_design", {{"id", id}})["isError"], false);
  EXPECT_FALSE(fs::exists(data_ / "designs" / (id + ".json")));
}

TEST_F(EngineProgramTest, DesignIdsThatCouldLeaveTheFolderAreRefused) {
  start();
  fs::create_directories(data_ / "designs");
  // These files exist so that a refusal can only be due to the id. From the designs folder,
  // \"../settings\" plus \".json\" would lead to this settings file, and \"Upper\" names a design
  // that is really there but has a capital letter.
  vorel::test::write_text(data_ / "settings.json", R"({"lang":"en"})");
  vorel::test::write_text(data_ / "designs" / "Upper.json", R"({"name":"x"})");
  for (const std::string& id : std::vector<std::string>{"../settings", "..", "../../secret", "a/b", "Upper", "", std::string(65, 'a'),
                                "a.b", "/etc/passwd"}) {
    for (const char* tool : {"get_design", "delete_design"}) {
      Json result = call_tool(tool, {{"id", id}});
      EXPECT_EQ(result["isError"], true) << tool << " " << id;
      EXPECT_FALSE(result.contains("structuredContent")) << tool << " " << id;
    }
  }
  // delete_design was tried with ids that point at both files, so an error answer is not enough:
  // the files must still be there.
  EXPECT_TRUE(fs::exists(data_ / "settings.json"));
  EXPECT_TRUE(fs::exists(data_ / "designs" / "Upper.json"));
}

TEST_F(EngineProgramTest, ThePagesDesignApiSharesTheStoreWithTheTools) {
  start();
  // client() sends the right token as well, so the 403 shows that a foreign Origin is refused
  // whatever the token.
  httplib::Headers foreign = {{"Origin", "http://evil.example"}};
  auto refused = client().Post("/api/designs", foreign, R"({"name":"x"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto created = client().Post("/api/designs", R"({"name":"Flyer","width":300})", "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  std::string id = Json::parse(created->body)["id"];
  EXPECT_EQ(call_tool("get_design", {{"id", id}})["structuredContent"]["width"], 300);

  auto listed = client().Get("/api/designs");
  ASSERT_TRUE(listed);
  Json flyer = Json::parse(listed->body)["designs"];
  ASSERT_EQ(flyer.size(), 1u);
  EXPECT_EQ(flyer[0]["id"], id);
  EXPECT_EQ(flyer[0]["name"], "Flyer");

  // The order of the cases matters: the first delete removes the design, the second finds nothing
  // and gets 404. The id \"..\" is malformed rather than absent and gets 400.
  for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
           {"/api/designs/" + id, 200}, {"/api/designs/" + id, 404}, {"/api/designs/..", 400}}) {
    auto removed = client().Delete(path);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, status) << path;
  }
  EXPECT_EQ(call_tool("list_designs", Json::object())["structuredContent"]["designs"], Json::array());
}

TEST_F(EngineProgramTest, SettingsChangesKeepOtherKeysAndTellTheShell) {
  FakeRenderService shell;
  // This token differs from kToken, so the check on the recorded calls shows that the engine uses
  // the shell's own token there and does not send the one its clients use.
  start({{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});
  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json",
                          R"({"zeta":1,"lang":"en","autoUpdate":true,"editor":{"grid":8},"port":4242,"token":")" +
                              kToken + R"("})");

  auto get = client().Get("/api/settings");
  ASSERT_TRUE(get);
  // Only three settings are shown to the page: port, token and unknown keys stay out, and a
  // setting missing from the file appears as null. Comparing two ordered_json objects also
  // compares the order of their keys.
  EXPECT_EQ(Json::parse(get->body), Json::parse(R"({"lang":"en","autoUpdate":true,"assetsFolder":null})"));

  auto put = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  // Compared as text, not as JSON, so the keys the engine does not manage must keep their values
  // and places, and the changed one must stay where it was.
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"),
            R"({"zeta":1,"lang":"vi","autoUpdate":true,"editor":{"grid":8},"port":4242,"token":")" + kToken + R"("})");

  // The page served by the engine has this origin, and its requests must pass the same check that
  // turns other sites away.
  httplib::Headers own_page = {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  auto post = client().Post("/api/settings", own_page, R"({"autoUpdate":false})", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200) << post->body;
  EXPECT_EQ(Json::parse(post->body), Json::parse(R"({"lang":"vi","autoUpdate":false,"assetsFolder":null})"));

  // Read as soon as the answers are in, so the engine has to notify the shell before it replies.
  // Each notice names the changed key and leaves out its value.
  auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization, "Bearer render-secret");
  EXPECT_EQ(Json::parse(calls[0].body), Json({{"key", "lang"}}));
  EXPECT_EQ(Json::parse(calls[1].body), Json({{"key", "autoUpdate"}}));

  std::string before = vorel::test::read_text(data_ / "settings.json");
  struct Refused {
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // An origin on the same address with another port, or the literal \"null\", counts as foreign
  // and gets 403. The cases without an Origin pass that check and fail on content with 400: a key
  // that may not be set, wrong types and a body that is not JSON.
  for (const auto& [headers, body, status] : std::vector<Refused>{
           {{{"Origin", "http://evil.example"}}, R"({"lang":"en"})", 403},
           {{{"Origin", "http://127.0.0.1:1"}}, R"({"lang":"en"})", 403},
           {{{"Origin", "null"}}, R"({"lang":"en"})", 403},
           {{}, R"({"token":"x"})", 400},
           {{}, R"({"lang":5})", 400},
           {{}, R"({"autoUpdate":"no"})", 400},
           {{}, "not json", 400},
       }) {
    auto answer = client().Put("/api/settings", headers, body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << body;
  }
  // A refused change must neither touch the file nor notify the shell, so both the text and the
  // number of calls are as before.
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), before);
  EXPECT_EQ(shell.calls().size(), 2u);
}

TEST_F(EngineProgramTest, ACorruptSettingsFileIsReplacedAndAnAbsentShellIsNoError) {
  start({{"VOREL_RENDER_SHELL", "http://127.0.0.1:" + std::to_string(port_without_listener())},
         {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});

  fs::create_directories(data_);
  // A file cut off in the middle of its JSON. The change must still succeed and write a complete
  // file, and the notice to the port without a listener may fail without affecting the answer.
  vorel::test::write_text(data_ / "settings.json", "{\"lang\":");
  auto put = client().Put("/api/settings", R"({"autoUpdate":false,"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  // The request gave autoUpdate first, yet the new file starts with lang, so the order is the
  // engine's and not the sender's.
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"lang":"vi","autoUpdate":false})");
}

TEST_F(EngineProgramTest, SettingsWaitForTheEngineLock) {
  start();
  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json", R"({"port":4242})");
  // Plays another process that holds the exclusive lock. The engine may only read, change and
  // write settings.json while it holds this lock itself.
  int lock = open((data_ / "engine.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  // The request must run on another thread, because it blocks for as long as this test holds the
  // lock. The client waits up to 30 seconds for an answer, far longer than the half second checked
  // below.
  auto put = std::async(std::launch::async, [this] {
    auto answer = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
    return answer ? answer->status : -1;
  });
  EXPECT_EQ(put.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"port":4242})");

  // The lock has to go before put.get(): in the other order the test would wait for a request that
  // is itself waiting for the test. Afterwards the file holds the old port and the new lang, so
  // nothing was lost.
  close(lock);
  EXPECT_EQ(put.get(), 200);
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"port":4242,"lang":"vi"})");
}

TEST_F(EngineProgramTest, ServesTheWebInterfaceFromItsFolderOnly) {
  start();
  // Paths that belong to the page's own navigation have no file behind them and get index.html,
  // with or without a query. The name after the last slash plays no part in that.
  for (const char* page : {"/", "/org/local/settings", "/org/local/live/join?link=vorel%3A%2F%2Fjoin%2Fx",
                           "/org/local/library?join=1"}) {
    auto answer = client().Get(page);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << page;
    EXPECT_EQ(answer->body, "<!doctype html><title>index</title>") << page;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  auto script = client().Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "console.log(1);");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // Tries the climb with plain dots, encoded dots and an encoded slash. \"/org/localx\" merely
  // begins like a page path, and \"/nothing.js\" is a missing file; both must give 404 and not
  // fall back to index.html.
  for (const char* outside : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/org/localx", "/nothing.js"}) {
    auto answer = client().Get(outside);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << outside;
    EXPECT_EQ(answer->body.find("outside the web folder"), std::string::npos) << outside;
  }
}

TEST_F(EngineProgramTest, AccessLogHasALinePerRequestAndNoSecrets) {
  FakeRenderService shell;
  start({{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});
  ASSERT_TRUE(client().Get("/health"));
  ASSERT_TRUE(post_mcp(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  ASSERT_TRUE(post_mcp(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "wrong"));
  ASSERT_TRUE(client().Put("/api/settings", R"({"lang":"vi"})", "application/json"));
  ASSERT_TRUE(client().Get("/a%0Ab"));
  // The log is read only after the engine has ended, so that lines for the last requests are
  // written by then.
  engine_->close_input();
  ASSERT_EQ(engine_->wait(), 0);

  // A line is written once its answer is sent, so two quick requests may log in either order.
  std::string log = vorel::test::read_text(data_ / "engine-access.log");
  // A multiset ignores the order of the lines but still counts them, so a request logged twice or
  // not at all fails the comparison.
  std::multiset<std::string> lines;
  // Walks from one line end to the next. Text after the last LF is not looked at.
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[4], '-') << "begins with the time: " << line;
    // Drops everything up to the first space, which is the time and differs in each run. What is
    // left has the form \"GET /health 200\".
    lines.insert(line.substr(line.find(' ') + 1));
  }
  // The path \"/a%0Ab\" is logged still encoded. Decoded, its line feed would split the entry into
  // two lines.
  EXPECT_EQ(lines, (std::multiset<std::string>{"GET /health 200", "POST /mcp 200", "POST /mcp 401",
                                               "PUT /api/settings 200", "GET /a%0Ab 404"}))
      << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("render-secret"), std::string::npos);
}

// Only this engine's own names reach it, pages of other sites change nothing, and bodies
// of any shape leave it running.
TEST_F(EngineProgramTest, OtherHostsAndSitesAreRefusedAndHostileBodiesAreAnswered) {
  start();
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string method, path, host, origin;
    int status;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (const auto& c : std::vector<Case>{
           {"GET", "/api/settings", "rebound.example:" + std::to_string(port_), "", 421},
           {"GET", "/api/designs", "127.0.0.1", "", 421},
           {"GET", "/health", "evil.example", "", 421},
           {"POST", "/mcp", "rebound.example:" + std::to_string(port_), "", 421},
           {"GET", "/api/settings", "LOCALHOST:" + std::to_string(port_), "", 200},
           {"GET", "/api/settings", own, "", 200},
           {"POST", "/mcp", own, "http://evil.example", 403},
           {"POST", "/mcp", own, "http://localhost:" + std::to_string(port_), 200},
           {"POST", "/mcp", own, "", 200},
           {"GET", "/api/photos?q=cats", "rebound.example:" + std::to_string(port_), "", 421},
           {"GET", "/api/photos/status", "127.0.0.1", "", 421},
           {"GET", "/api/photos/status", own, "http://evil.example", 403},
           {"GET", "/api/designs/x", own, "http://evil.example", 403},
           {"POST", "/api/designs/x/elements", "rebound.example:" + std::to_string(port_), "", 421},
           {"POST", "/api/designs/x/elements", own, "http://evil.example", 403},
       }) {
    SCOPED_TRACE(c.method + " " + c.path + " Host: " + c.host + " Origin: " + c.origin);
    // Each case sends the right token, so a 421 can only come from the host and a 403 only from
    // the origin. An empty origin in the table means that no Origin header is sent.
    httplib::Headers headers{{"Host", c.host}, {"Authorization", "Bearer " + kToken}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto answer = c.method == "GET" ? client().Get(c.path, headers) : client().Post(c.path, headers, ping, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }

  // Nesting far deeper than any message, and a NUL byte with a second message behind it.
  for (const std::string& body : {std::string(200'000, '[') + std::string(200'000, ']'),
                                  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":" + std::string(70'000, '[') +
                                      std::string(70'000, ']') + "}",
                                  ping + std::string(1, '\0') + ping}) {
    // The body is a std::string with its own length, so the NUL byte and the second message behind
    // it are really sent. An engine that stopped reading at the NUL would see a valid ping and
    // answer 200.
    auto answer = post_mcp(body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->body;
  }
  auto designs = client().Post("/api/designs", std::string(100'000, '{'), "application/json");
  ASSERT_TRUE(designs);
  EXPECT_EQ(designs->status, 400);
  // An error names what it refused by an excerpt, not the whole of it.
  auto long_key = client().Put("/api/settings", "{\"" + std::string(20'000, 'k') + "\":1}", "application/json");
  ASSERT_TRUE(long_key);
  EXPECT_EQ(long_key->status, 400);
  // The refused key alone is 20,000 bytes, so an answer below 300 bytes cannot contain it whole.
  EXPECT_LT(long_key->body.size(), 300u) << long_key->body.size();
  EXPECT_EQ(rpc("ping")["result"], Json::object());
}

// settings.json holds the engine's token: the engine's writes keep it owner-only, and a
// file it cannot read whole is never replaced.
TEST_F(EngineProgramTest, SettingsWritesKeepTheFilePrivateAndWhole) {
  start();
  fs::create_directories(data_);
  const auto file = data_ / "settings.json";
  vorel::test::write_text(file, R"({"port":4242,"token":")" + kToken + R"("})");
  // Sets the mode explicitly, so that the later check measures what the engine's write does to it.
  // A write that goes through a new file with default permissions would commonly end up readable
  // by others.
  fs::permissions(file, fs::perms(0600));
  auto put = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));

  // 9u << 20 is 9,437,184 bytes, above the limit of 8 MiB (8,388,608). The engine must answer 500
  // and leave the file alone, because writing back only what it had read would lose the rest.
  const std::string huge = R"({"port":4242,"x":")" + std::string(9u << 20, 'x') + R"("})";
  vorel::test::write_text(file, huge);
  put = client().Put("/api/settings", R"({"lang":"en"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 500) << put->body;
  EXPECT_NE(put->body.find("larger than 8 MiB"), std::string::npos) << put->body;
  // EXPECT_TRUE on the comparison keeps a failure from printing two texts of nine megabytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(vorel::test::read_text(file) == huge);
}

// ---- Photo search through the shell's render service ----------------------------------

Json tile(const std::string& image, const std::string& author, const std::string& link) {
  // One photo in the form the page script returns it to the shell. The site is not part of it; the
  // engine adds that to its own answer.
  return {{"image", image}, {"author", author}, {"link", link}};
}

// The shell's answer to a browse job that succeeded, with the script's result under value.
Json found(const Json& value) { return {{"ok", true}, {"value", value}, {"title", "Search results"}}; }

TEST_F(EngineProgramTest, PhotoSearchSendsTheShellABrowseJobForTheSitesSearchPage) {
  FakeRenderService shell;
  shell.answer_browse(200, found(Json::array({tile("https://images.unsplash.com/photo-a?w=400", "Ana Lima",
                                                   "https://unsplash.com/photos/a")}))
                               .dump());
  start_with(shell);
  EXPECT_EQ(api("GET", "/api/photos/status", 200), Json({{"available", true}}));
  // The job must carry this source file's text exactly, so the test reads it and holds no copy of
  // its own.
  const std::string script = vorel::test::read_text(vorel::test::source_dir() / "engine/src/shell_client/photo_tiles.js");

  struct Case {
    std::string params, site, url;
  };
  // The query is trimmed and encoded again as a single path segment. \"red car/ü\" becomes
  // red%20car%2F%C3%BC, so its slash adds no path level; the characters . ~ _ - stay as they are.
  // Without a site the search goes to unsplash.
  for (const auto& c : std::vector<Case>{
           {"q=%20red%20car%2F%C3%BC%20", "unsplash", "https://unsplash.com/s/photos/red%20car%2F%C3%BC"},
           {"q=red%20car&site=pexels", "pexels", "https://www.pexels.com/search/red%20car/"},
           {"q=a.b~c_d-e&site=pixabay", "pixabay", "https://pixabay.com/images/search/a.b~c_d-e/"},
           {"q=50%25%3F%23..%2F&site=unsplash", "unsplash", "https://unsplash.com/s/photos/50%25%3F%23..%2F"},
       }) {
    SCOPED_TRACE(c.params);
    Json expected = {{"site", c.site},
                     {"photos", Json::array({{{"image", "https://images.unsplash.com/photo-a?w=400"},
                                              {"author", "Ana Lima"},
                                              {"link", "https://unsplash.com/photos/a"},
                                              {"site", c.site}}})}};
    EXPECT_EQ(api("GET", "/api/photos?" + c.params, 200), expected);
    auto call = shell.calls().back();
    EXPECT_EQ(call.path, "/browse");
    EXPECT_EQ(call.authorization, "Bearer " + kToken);
    EXPECT_EQ(call.content_type, "application/json");
    Json job = Json::parse(call.body);
    EXPECT_EQ(job, Json({{"url", c.url}, {"script", script}, {"timeoutMs", 20000}}));
  }

  Json result = call_tool("search_photos", {{"query", "red car"}, {"site", "pexels"}});
  ASSERT_EQ(result["isError"], false) << result.dump();
  EXPECT_EQ(result["structuredContent"]["site"], "pexels");
  EXPECT_EQ(result["structuredContent"]["photos"][0]["author"], "Ana Lima");
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
  EXPECT_EQ(Json::parse(shell.calls().back().body)["url"], "https://www.pexels.com/search/red%20car/");
  // Four searches through the page's API and one through the tool make five jobs: each search asks
  // the shell exactly once.
  EXPECT_EQ(shell.calls().size(), 5u);
}

// Tiles come from a web page: each field is checked and a tile with a bad one is dropped.
TEST_F(EngineProgramTest, PhotoSearchKeepsOnlyWellFormedTiles) {
  FakeRenderService shell;
  const std::string image = "https://images.example/photo.jpg", link = "https://unsplash.com/photos/";
  const std::string longest = "https://images.example/" + std::string(2048 - 23, 'x');
  Json value = Json::array({
      tile(image, "Ana Lima", link + "1"),
      tile("http://images.example/plain.jpg", "", link + "2"),
      tile(image, "", "javascript:alert(1)"),
      tile("https://images.example/a\nb.jpg", "", link + "3"),
      tile(longest, "", link + "4"),
      tile(longest + "x", "", link + "5"),
      tile(image, "", link + "6\u0085"),
      tile(image, "", "https://"),
      tile(image, "Someone else", link + "1"),
      tile(image, "a" + std::string(125 * 2, '\0'), link + "7"),
      {{"image", image}, {"author", 5}, {"link", link + "8"}},
      tile(image, " Ana\n\tLima ", link + "9"),
      {{"image", 7}, {"link", link + "10"}},
      "not a tile",
      nullptr,
  });
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\u00e9";
  // Replaces the author of the tile at index 9, the one with link 7. Index and list belong
  // together: a tile added before it would shift the target.
  value[9]["author"] = "a" + accents;  // 251 bytes: 200 would split an é
  for (int i = 0; i < 40; ++i) value.push_back(tile(image, "", link + "more" + std::to_string(i)));
  shell.answer_browse(200, found(value).dump());
  start_with(shell);

  Json photos = api("GET", "/api/photos?q=cats", 200)["photos"];
  // Five of the first tiles survive and the forty added ones follow, but the answer stops at 30.
  // That leaves 25 of the forty, more0 to more24, as the last check confirms.
  ASSERT_EQ(photos.size(), 30u);
  auto entry = [](const std::string& img, const std::string& author, const std::string& page) {
    return Json{{"image", img}, {"author", author}, {"link", page}, {"site", "unsplash"}};
  };
  EXPECT_EQ(photos[0], entry(image, "Ana Lima", link + "1"));
  EXPECT_EQ(photos[1], entry(longest, "", link + "4"));
  // The author is cut to at most 200 bytes without splitting a character. \"a\" is one byte and
  // each é two, so 99 of them give 199 bytes and a hundredth would reach 201.
  EXPECT_EQ(photos[2], entry(image, "a" + accents.substr(0, 198), link + "7"));
  // An author that is not a string only empties that field, whereas a bad image or link drops the
  // whole tile. The second tile with link 1 is missing as well: the first one with a link is kept.
  EXPECT_EQ(photos[3], entry(image, "", link + "8"));
  // Outer space is trimmed and each control character becomes one space, so the LF and tab between
  // the names leave two.
  EXPECT_EQ(photos[4], entry(image, "Ana  Lima", link + "9"));
  EXPECT_EQ(photos[5], entry(image, "", link + "more0"));
  EXPECT_EQ(photos[29]["link"], link + "more24");
}

// Whatever goes wrong in the shell reaches the page as a 502 with the kind of failure (which
// the page words in its own language) and a readable reason, and the AI app as a tool error
// with that reason.
TEST_F(EngineProgramTest, PhotoSearchFailuresAreReportedToThePageAndTheTool) {
  FakeRenderService shell;
  start_with(shell);
  const std::string unreadable = "The desktop app gave an answer that could not be read.";
  const std::string no_list = "The search page gave no list of photos.";
  // What the browser shows in place of a page it could not fetch: the network's text alone.
  const std::string no_dns = "Error resolving \u201cunsplash.com\u201d: Name or service not known";
  struct Case {
    int status;
    std::string body, code, error;
  };
  // The text counts as the browser's own error only if the title is blank and the text is short;
  // then it wins over \"nothing yet\". The same words under the title \"Photos\", or followed by
  // 700 more characters, give site-changed. Error texts are trimmed and cut to 300 characters plus
  // an ellipsis. An error that is not a string is replaced by the HTTP status, and JSON with text
  // behind it or nested 200 deep counts as unreadable.
  for (const auto& c : std::vector<Case>{
           {200, R"({"ok":false,"reason":"timeout","error":"nothing yet","title":"","text":")" + no_dns + "\"}",
            "offline", "The search page could not be loaded: Error resolving \u201cunsplash.com\u201d: Name or service not known"},
           {200, R"({"ok":false,"reason":"timeout","title":" ","text":"Could not connect: Network is unreachable"})",
            "offline", "The search page could not be loaded: Could not connect: Network is unreachable"},
           // A page of the site that happens to say the same words is not the browser's.
           {200, R"({"ok":false,"reason":"timeout","title":"Photos","text":"Could not connect to your account"})",
            "site-changed", "No photos were found in time."},
           {200, R"({"ok":false,"reason":"timeout","title":"","text":"Could not connect )" + std::string(700, 'x') + "\"}",
            "site-changed", "No photos were found in time."},
           {200, R"({"ok":false,"reason":"timeout","title":"x","text":"Loading"})", "site-changed", "No photos were found in time."},
           {200, R"({"ok":false,"reason":"timeout","error":"nothing yet","title":""})", "timeout",
            "The search page showed nothing in time."},
           {200, R"({"ok":false,"reason":"timeout","error":"the webview did not answer","title":"x"})", "timeout",
            "the webview did not answer"},
           {200, R"({"ok":false,"reason":"timeout","error":"  ReferenceError: x is not defined "})", "site-changed",
            "ReferenceError: x is not defined"},
           {200, R"({"ok":false,"reason":"timeout","error":")" + std::string(5000, 'e') + "\"}", "site-changed",
            std::string(300, 'e') + "\u2026"},
           {400, R"({"error":"url must be a page of unsplash.com, pexels.com or pixabay.com"})", "failed",
            "url must be a page of unsplash.com, pexels.com or pixabay.com"},
           {401, R"({"error":"unauthorized"})", "failed", "unauthorized"},
           {503, R"({"error":"too many pages open; try again in a moment"})", "failed", "too many pages open; try again in a moment"},
           {404, R"({"error":5})", "failed", "The desktop app answered HTTP 404."},
           {500, "<html>oops", "failed", "The desktop app answered HTTP 500."},
           {200, "{garbage", "failed", unreadable},
           {200, R"({"ok":"yes","value":[]})", "failed", unreadable},
           {200, R"({"ok":true,"value":[]} {"ok":true})", "failed", unreadable},
           {200, std::string(100'000, '[') + std::string(100'000, ']'), "failed", unreadable},
           {200, R"({"ok":true,"value":)" + std::string(200, '[') + std::string(200, ']') + "}", "failed", unreadable},
           {200, R"({"ok":true,"value":{"image":"https://a.example/b.jpg"}})", "site-changed", no_list},
           {200, R"({"ok":true,"title":"x"})", "site-changed", no_list},
       }) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80));
    // The answer stays set for both requests that follow, so the page and the tool are checked
    // against the same failure.
    shell.answer_browse(c.status, c.body);
    EXPECT_EQ(api("GET", "/api/photos?q=cats", 502), Json({{"error", c.error}, {"code", c.code}}));
    Json result = call_tool("search_photos", {{"query", "cats"}});
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.error);
  }

  // An answer far larger than any list of tiles is cut off, not read into memory.
  shell.answer_browse(200, found(Json::array({tile("https://a.example/" + std::string(5u << 20, 'x'), "", "https://b")})).dump());
  Json huge = api("GET", "/api/photos?q=cats", 502);
  // The image address alone is 5,242,880 characters, over the limit of 4,194,304 bytes.
  EXPECT_NE(huge["error"].get<std::string>().find("more than 4194304 bytes"), std::string::npos) << huge;
  EXPECT_EQ(huge["code"], "shell-unreachable");
  EXPECT_EQ(api("GET", "/health", 200), Json({{"status", "ok"}}));
}

// Started by an AI app's bridge, the engine has no render service: it says so at once and
// asks nothing of anyone.
TEST_F(EngineProgramTest, PhotoSearchNeedsTheDesktopShellsBrowsingService) {
  FakeRenderService shell;
  using Env = std::map<std::string, std::string>;
  // Four ways to be without browsing: no render service, no list of operations, a list with
  // \"browser\", which only begins like \"browse\", and a service without a token. Each must count
  // as unavailable.
  for (const Env& extra : {Env{},
                           Env{{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", kToken}},
                           Env{{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", kToken},
                               {"VOREL_SHELL_OPS", "settings,browser"}},
                           Env{{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_SHELL_OPS", "browse,settings"}}}) {
    SCOPED_TRACE(Json(extra).dump());
    // Replaces the engine of the previous round, which is killed first. The fake service lives
    // through all rounds, so the check after the loop covers the four of them together.
    start(extra);
    EXPECT_EQ(api("GET", "/api/photos/status", 200), Json({{"available", false}}));
    EXPECT_EQ(api("GET", "/api/photos?q=cats", 503),
              Json({{"error", "Photo search needs the Vorel desktop app."}, {"code", "needs-desktop"}}));
    Json result = call_tool("search_photos", {{"query", "cats"}});
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"],
              "Photo search needs the Vorel desktop app; it is not available when the engine was started by an AI app.");
  }
  EXPECT_TRUE(shell.calls().empty());

  // A shell that went away: the search fails, the engine goes on.
  start({{"VOREL_RENDER_SHELL", "http://127.0.0.1:" + std::to_string(port_without_listener())},
         {"VOREL_RENDER_SHELL_TOKEN", kToken}, {"VOREL_SHELL_OPS", " settings , browse "}});
  // The status reflects how the engine was set up, not whether the shell can be reached. Spaces
  // around the names in the list of operations do not matter.
  EXPECT_EQ(api("GET", "/api/photos/status", 200), Json({{"available", true}}));
  Json gone = api("GET", "/api/photos?q=cats", 502);
  EXPECT_TRUE(gone["error"].get<std::string>().starts_with("The desktop app did not answer the search: cannot reach"))
      << gone;
}

TEST_F(EngineProgramTest, PhotoSearchRefusesBadQueriesAndSites) {
  FakeRenderService shell;
  start_with(shell);
  // Besides missing, blank and overlong queries, this covers bytes that are not UTF-8 (%FF%FE) and
  // a character cut off in the middle (%C3 alone). Site names must match exactly: an empty one or
  // \"Unsplash\" with a capital is refused, not replaced by the default.
  for (const std::string& params : std::vector<std::string>{"", "q=", "q=%20%09%0A", "q=" + std::string(201, 'a'), "q=%FF%FE",
                                    "q=caf%C3", "q=cats&site=flickr", "q=cats&site=", "q=cats&site=Unsplash"}) {
    Json answer = api("GET", "/api/photos?" + params, 400);
    EXPECT_TRUE(answer["error"].is_string()) << params;
  }
  for (const Json& arguments : {Json::object(), Json({{"query", 5}}), Json({{"query", " "}}),
                                Json({{"query", std::string(201, 'a')}}), Json({{"query", "cats"}, {"site", "flickr"}}),
                                Json({{"query", "cats"}, {"site", 1}})}) {
    Json result = call_tool("search_photos", arguments);
    EXPECT_EQ(result["isError"], true) << arguments.dump();
  }
  EXPECT_TRUE(shell.calls().empty());

  // 200 bytes is the most, counted after trimming.
  api("GET", "/api/photos?q=%20" + std::string(200, 'a') + "%20", 502);
  ASSERT_EQ(shell.calls().size(), 1u);
  EXPECT_EQ(Json::parse(shell.calls()[0].body)["url"], "https://unsplash.com/s/photos/" + std::string(200, 'a'));
}

// ---- Elements of designs ----------------------------------------------------------------

TEST_F(EngineProgramTest, ImagesArePlacedOnDesignsInOrder) {
  start();
  std::string id = api("POST", "/api/designs", 201, R"({"name":"Poster","width":800,"height":600})")["id"];
  const std::string elements = "/api/designs/" + id + "/elements";
  const std::string src = "https://images.example/a.jpg";

  Json first = api("POST", elements, 201,
                   Json({{"type", "image"}, {"src", src}, {"author", "Ana Lima"}, {"link", "https://unsplash.com/photos/a"}}).dump());
  ASSERT_TRUE(first["id"].is_string());
  EXPECT_NE(first["id"], id);
  // Without a size or a position the image takes the whole design, 800 by 600 at 0,0. The id is
  // taken from the answer itself because the engine generates it.
  EXPECT_EQ(first, Json({{"id", first["id"]}, {"type", "image"}, {"x", 0}, {"y", 0}, {"width", 800}, {"height", 600},
                         {"rotation", 0}, {"opacity", 1}, {"fill", "none"}, {"stroke", "none"}, {"strokeWidth", 0},
                         {"src", src}, {"fit", "contain"}, {"crop", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}, {"author", "Ana Lima"}, {"link", "https://unsplash.com/photos/a"},
                         {"hidden", false}, {"locked", false}, {"name", ""}, {"version", 1}}));
  Json centred = api("POST", elements, 201, Json({{"type", "image"}, {"src", src}, {"width", 401}, {"height", 300}}).dump());
  // An image with a size but no position is centred: (800 - 401) / 2 = 199.5 and (600 - 300) / 2 =
  // 150. Halves are kept, not rounded.
  EXPECT_EQ(centred["x"], 199.5);
  EXPECT_EQ(centred["y"], 150);
  Json placed = api("POST", elements, 201,
                    Json({{"type", "image"}, {"src", src}, {"x", -100000}, {"y", 20.25}, {"width", 1}, {"height", 100000}}).dump());
  // Positions and sizes at the edge of the range are stored unchanged, even far outside the
  // design. One step further, -100001 or 100001, is refused below.
  EXPECT_EQ(placed["x"], -100000);
  EXPECT_EQ(placed["y"], 20.25);
  EXPECT_EQ(placed["height"], 100000);

  const Json in_order = Json::array({first, centred, placed});
  EXPECT_EQ(api("GET", "/api/designs/" + id, 200)["elements"], in_order);
  EXPECT_EQ(call_tool("get_design", {{"id", id}, {"offset", 0}})["structuredContent"]["elements"], in_order);

  const std::string ok = R"("type":"image","src":")" + src + "\"";
  // Each body has one thing wrong. 1e400 is valid JSON but too large for a double, and the long
  // address has 2053 characters. The link case uses the raw string delimiter x because its text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  for (const std::string& body : std::vector<std::string>{
           R"({"type":"image","src":"http://images.example/a.jpg"})",
           R"({"type":"image","src":"https://images.example/)" + std::string(2030, 'x') + "\"}",
           R"({"type":"image","src":"https://images.example/a\nb.jpg"})",
           R"({"type":"image"})",
           R"({"type":"text","src":")" + src + "\"}",
           R"({"src":")" + src + "\"}",
           "{" + ok + R"(,"width":0})",
           "{" + ok + R"(,"height":100001})",
           "{" + ok + R"(,"x":-100001})",
           "{" + ok + R"(,"y":1e400})",
           "{" + ok + R"(,"x":"1"})",
           "{" + ok + R"x(,"link":"javascript:alert(1)"})x",
           "{" + ok + R"(,"author":")" + std::string(201, 'a') + "\"}",
           "{" + ok + R"(,"rotation":5})",
           "[]",
           "not json",
       }) {
    Json refused = api("POST", elements, 400, body);
    EXPECT_TRUE(refused["error"].is_string()) << body.substr(0, 100);
  }
  const std::string good = "{" + ok + "}";
  // A malformed design id gives 400 and a well-formed one without a design gives 404, for reading
  // as well as for adding.
  api("POST", "/api/designs/../elements", 400, good);
  api("POST", "/api/designs/00000000/elements", 404, good);
  api("GET", "/api/designs/..", 400);
  api("GET", "/api/designs/00000000", 404);
  // Reads the file itself, to show that the three accepted images are stored in order and that
  // none of the refused bodies left anything behind.
  EXPECT_EQ(Json::parse(vorel::test::read_text(data_ / "designs" / (id + ".json")))["elements"], in_order);

  // Placed at the same time, every one is kept.
  std::vector<std::future<int>> adds;
  for (int i = 0; i < 16; ++i)
    adds.push_back(std::async(std::launch::async, [&] {
      // Each task makes its own client. The lambda captures by reference, which holds because the
      // get() calls below wait for the tasks while elements and good still exist.
      auto answer = client().Post(elements, good, "application/json");
      return answer ? answer->status : -1;
    }));
  for (auto& add : adds) EXPECT_EQ(add.get(), 201);
  // The three images from before plus sixteen new ones. Two adds that read the same state and
  // wrote it back one after the other would lose an element and give fewer.
  EXPECT_EQ(api("GET", "/api/designs/" + id, 200)["elements"].size(), 3u + 16u);
}

TEST_F(EngineProgramTest, DesignFilesWithoutElementsStillWorkAndADesignHoldsAtMostTenThousand) {
  start();
  fs::create_directories(data_ / "designs");
  const std::string old_design = R"({"id":"old","name":"Old","width":100,"height":50,"createdAt":"2024-01-01T00:00:00.000Z"})";
  vorel::test::write_text(data_ / "designs" / "old.json", old_design);
  // A file without the newer fields is filled in when it is read: schema 2, a white background,
  // version 1, empty guides and elements, and a modifiedAt equal to createdAt.
  EXPECT_EQ(api("GET", "/api/designs/old", 200),
            Json::parse(R"({"schema":2,"id":"old","name":"Old","width":100,"height":50,"background":"#ffffff",)"
                        R"("createdAt":"2024-01-01T00:00:00.000Z","modifiedAt":"2024-01-01T00:00:00.000Z","version":1,)" R"("guides":{"x":[],"y":[]},"elements":[]})"));
  EXPECT_EQ(call_tool("list_designs", Json::object())["structuredContent"]["designs"][0]["name"], "Old");
  Json added = api("POST", "/api/designs/old/elements", 201, R"({"type":"image","src":"https://a.example/b.jpg"})");
  EXPECT_EQ(added["width"], 100);
  EXPECT_EQ(added["height"], 50);
  // Adding an element writes the design back in the newer form. The original creation time must
  // survive that, and the image takes the design's 100 by 50 as its size.
  Json stored = Json::parse(vorel::test::read_text(data_ / "designs" / "old.json"));
  EXPECT_EQ(stored["createdAt"], "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(stored["schema"], 2);
  EXPECT_EQ(stored["elements"], Json::array({added}));

  Json full = {{"schema", 2}, {"name", "Full"}, {"width", 10}, {"height", 10}, {"background", "#fff"}, {"version", 1},
               {"elements", Json::array()}};
  // Fills the design to exactly the limit, so a single further element must be refused with 409.
  // The elements are written straight to the file, as ten thousand requests would be slow.
  for (int i = 0; i < 10000; ++i) full["elements"].push_back({{"id", std::to_string(i)}, {"type", "rect"}});
  vorel::test::write_text(data_ / "designs" / "full.json", full.dump());
  Json refused = api("POST", "/api/designs/full/elements", 409, R"({"type":"image","src":"https://a.example/b.jpg"})");
  EXPECT_NE(refused["error"].get<std::string>().find("10000"), std::string::npos) << refused;
  // The refusal must leave the file as it was, byte for byte.
  EXPECT_EQ(vorel::test::read_text(data_ / "designs" / "full.json"), full.dump());
}

}  // namespace
