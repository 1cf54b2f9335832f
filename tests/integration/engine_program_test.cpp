// The bundled companion engine, run as the shell runs it: environment in, ready line out,
// HTTP on 127.0.0.1, end at the end of its input.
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

#include "test_support.h"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

fs::path engine_exe() { return vorel::test::resources_dir() / "vorel-engine"; }

// The engine started with pipes on all three streams, as the shell starts it.
class EngineProcess {
 public:
  explicit EngineProcess(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> strings;
    for (const auto& [name, value] : vars) strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string exe = engine_exe().string();
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
  }

  ~EngineProcess() {
    if (!exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, errors_})
      if (fd >= 0) close(fd);
  }

  // The first line of standard output, LF included, or what came before a time-out.
  std::string first_line(std::chrono::milliseconds timeout = 30s) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{output_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (read(output_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // Starts the engine and returns its port from the ready line.
  std::uint16_t ready_port() {
    std::string line = first_line();
    EXPECT_TRUE(line.starts_with("VOREL_READY ")) << line;
    return static_cast<std::uint16_t>(std::stoi(line.substr(12)));
  }

  void close_input() {
    close(input_);
    input_ = -1;
  }

  // The exit status, or nothing when the engine is still running after the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::optional<int> exit_status_;
};

// A stand-in for the shell's render service: records what the engine sends it.
class FakeRenderService {
 public:
  struct Call {
    std::string path, authorization, body;
  };

  FakeRenderService() {
    server_.Post("/settings-changed", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      calls_.push_back({req.path, req.get_header_value("authorization"), req.body});
      res.set_content("{\"ok\":true}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~FakeRenderService() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class EngineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(web_);
    vorel::test::write_text(web_ / "index.html", "<!doctype html><title>index</title>");
    vorel::test::write_text(web_ / "app.js", "console.log(1);");
    vorel::test::write_text(dir_ / "secret.txt", "outside the web folder");
  }

  std::map<std::string, std::string> env() const {
    return {{"PORT", "0"}, {"VOREL_DATA", data_.string()}, {"VOREL_MCP_TOKEN", kToken},
            {"VOREL_WEB_DIST", web_.string()}, {"VOREL_APP_VERSION", "9.8.7"}};
  }

  std::uint16_t start(std::map<std::string, std::string> extra = {}) {
    auto vars = env();
    for (auto& [name, value] : extra) vars[name] = value;
    engine_.emplace(vars);
    port_ = engine_->ready_port();
    return port_;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    return c;
  }

  httplib::Result post_mcp(const std::string& body, const std::string& token = kToken) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client().Post("/mcp", headers, body, "application/json");
  }

  Json rpc(const std::string& method, const Json& params = Json::object()) {
    Json request = {{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", params}};
    auto answer = post_mcp(request.dump());
    EXPECT_TRUE(answer) << method;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    Json reply = Json::parse(answer->body);
    EXPECT_EQ(reply["id"], next_id_);
    return reply;
  }

  Json call_tool(const std::string& name, const Json& arguments) {
    return rpc("tools/call", {{"name", name}, {"arguments", arguments}})["result"];
  }

  vorel::test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path web_ = dir_ / "web";
  std::optional<EngineProcess> engine_;
  std::uint16_t port_ = 0;
  int next_id_ = 0;
};

TEST_F(EngineProgramTest, AnnouncesItselfAnswersHealthAndEndsWithItsInput) {
  engine_.emplace(env());
  std::string line = engine_->first_line();
  ASSERT_TRUE(line.starts_with("VOREL_READY ")) << line;
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(12)));
  EXPECT_EQ(line, "VOREL_READY " + std::to_string(port_) + "\n");
  EXPECT_GT(port_, 0);

  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(Json::parse(health->body), Json({{"status", "ok"}}));

  engine_->close_input();
  EXPECT_EQ(engine_->wait(), 0);
}

TEST_F(EngineProgramTest, MissingRequiredVariablesAreAUsageError) {
  for (const char* name : {"PORT", "VOREL_DATA", "VOREL_MCP_TOKEN"}) {
    vorel::test::RunOptions options;
    for (const auto& [key, value] : env()) options.env[key] = value;
    options.env[name] = std::nullopt;
    auto result = vorel::test::run_process({engine_exe().string()}, options);
    EXPECT_EQ(result.status, 2) << name;
    EXPECT_NE(result.err.find(std::string(name) + " is not set"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << name;
  }
}

TEST_F(EngineProgramTest, ATakenPortEndsItWithTheReason) {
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
  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(EngineProgramTest, McpRefusesRequestsWithoutTheToken) {
  start();
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (const std::string& authorization :
       std::vector<std::string>{"", "Bearer wrong", "Bearer " + kToken + "0", "Bearer " + kToken.substr(1), "bearer " + kToken,
        kToken}) {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    auto answer = client().Post("/mcp", headers, ping, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401) << authorization;
    EXPECT_TRUE(Json::parse(answer->body).contains("error"));
    EXPECT_EQ(answer->body.find(kToken), std::string::npos);
  }
  auto good = post_mcp(ping);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
}

TEST_F(EngineProgramTest, McpSpeaksJsonRpcOverHttp) {
  start();
  Json init = rpc("initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(init["result"]["capabilities"], Json({{"tools", Json::object()}}));
  EXPECT_EQ(init["result"]["serverInfo"], Json({{"name", "vorel-engine"}, {"version", "9.8.7"}}));
  EXPECT_EQ(rpc("initialize", {{"protocolVersion", "1999-01-01"}})["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(rpc("ping")["result"], Json::object());
  EXPECT_EQ(rpc("no/such/method")["error"]["code"], -32601);

  std::vector<std::string> names;
  Json tools = rpc("tools/list")["result"]["tools"];
  for (const auto& tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_designs", "create_design", "get_design", "delete_design"}));

  auto notification = post_mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->status, 202);
  EXPECT_EQ(notification->body, "");

  auto garbage = post_mcp("{not json");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 400);
  EXPECT_EQ(Json::parse(garbage->body)["error"]["code"], -32700);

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
  EXPECT_TRUE(fs::is_regular_file(data_ / "designs" / (id + ".json")));
  EXPECT_EQ(Json::parse(vorel::test::read_text(data_ / "designs" / (id + ".json")))["name"], "Summer poster");

  Json second = call_tool("create_design", {{"name", "../../evil"}});
  ASSERT_EQ(second["isError"], false);
  std::string second_id = second["structuredContent"]["id"];
  EXPECT_NE(second_id, id);
  EXPECT_EQ(second_id.find_first_not_of("0123456789abcdef"), std::string::npos) << second_id;

  Json listed = call_tool("list_designs", Json::object());
  EXPECT_EQ(listed["structuredContent"]["designs"],
            Json::parse(R"([{"id":")" + id + R"(","name":"Summer poster"},{"id":")" + second_id +
                        R"(","name":"../../evil"}])"));

  Json got = call_tool("get_design", {{"id", id}});
  EXPECT_EQ(got["structuredContent"]["width"], 800);
  EXPECT_EQ(Json::parse(got["content"][0]["text"].get<std::string>())["id"], id);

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
  EXPECT_TRUE(fs::exists(data_ / "settings.json"));
  EXPECT_TRUE(fs::exists(data_ / "designs" / "Upper.json"));
}

TEST_F(EngineProgramTest, ThePagesDesignApiSharesTheStoreWithTheTools) {
  start();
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
  EXPECT_EQ(Json::parse(listed->body), Json::parse(R"({"designs":[{"id":")" + id + R"(","name":"Flyer"}]})"));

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
  start({{"VOREL_RENDER_SHELL", shell.base()}, {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});
  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json",
                          R"({"zeta":1,"lang":"en","autoUpdate":true,"editor":{"grid":8},"port":4242,"token":")" +
                              kToken + R"("})");

  auto get = client().Get("/api/settings");
  ASSERT_TRUE(get);
  EXPECT_EQ(Json::parse(get->body), Json::parse(R"({"lang":"en","autoUpdate":true})"));

  auto put = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"),
            R"({"zeta":1,"lang":"vi","autoUpdate":true,"editor":{"grid":8},"port":4242,"token":")" + kToken + R"("})");

  httplib::Headers own_page = {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  auto post = client().Post("/api/settings", own_page, R"({"autoUpdate":false})", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200) << post->body;
  EXPECT_EQ(Json::parse(post->body), Json::parse(R"({"lang":"vi","autoUpdate":false})"));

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
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), before);
  EXPECT_EQ(shell.calls().size(), 2u);
}

TEST_F(EngineProgramTest, ACorruptSettingsFileIsReplacedAndAnAbsentShellIsNoError) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);  // nothing listens there any more
  start({{"VOREL_RENDER_SHELL", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
         {"VOREL_RENDER_SHELL_TOKEN", "render-secret"}});

  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json", "{\"lang\":");
  auto put = client().Put("/api/settings", R"({"autoUpdate":false,"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"lang":"vi","autoUpdate":false})");
}

TEST_F(EngineProgramTest, SettingsWaitForTheEngineLock) {
  start();
  fs::create_directories(data_);
  vorel::test::write_text(data_ / "settings.json", R"({"port":4242})");
  int lock = open((data_ / "engine.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  auto put = std::async(std::launch::async, [this] {
    auto answer = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
    return answer ? answer->status : -1;
  });
  EXPECT_EQ(put.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"port":4242})");

  close(lock);
  EXPECT_EQ(put.get(), 200);
  EXPECT_EQ(vorel::test::read_text(data_ / "settings.json"), R"({"port":4242,"lang":"vi"})");
}

TEST_F(EngineProgramTest, ServesTheWebInterfaceFromItsFolderOnly) {
  start();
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
  engine_->close_input();
  ASSERT_EQ(engine_->wait(), 0);

  // A line is written once its answer is sent, so two quick requests may log in either order.
  std::string log = vorel::test::read_text(data_ / "engine-access.log");
  std::multiset<std::string> lines;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[4], '-') << "begins with the time: " << line;
    lines.insert(line.substr(line.find(' ') + 1));
  }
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
       }) {
    SCOPED_TRACE(c.method + " " + c.path + " Host: " + c.host + " Origin: " + c.origin);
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
  fs::permissions(file, fs::perms(0600));
  auto put = client().Put("/api/settings", R"({"lang":"vi"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));

  const std::string huge = R"({"port":4242,"x":")" + std::string(9u << 20, 'x') + R"("})";
  vorel::test::write_text(file, huge);
  put = client().Put("/api/settings", R"({"lang":"en"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 500) << put->body;
  EXPECT_NE(put->body.find("larger than 8 MiB"), std::string::npos) << put->body;
  EXPECT_TRUE(vorel::test::read_text(file) == huge);
}

}  // namespace
