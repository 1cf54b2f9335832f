// `vorel mcp-stdio` as AI apps run it: a real process, the real engine, a real MCP client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "engine/engine.h"
#include "http/loopback.h"
#include "platform/process.h"
#include "test_support.h"

namespace vorel::test {
namespace {

using namespace std::chrono_literals;

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";

// Every live engine process working in the data folder (engines run there).
std::vector<long> engines_in(const std::filesystem::path& data) {
  std::vector<long> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && cwd == data && exe.filename() == "vorel-engine") pids.push_back(std::stol(name));
  }
  return pids;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

uint16_t saved_port(const std::filesystem::path& data) {
  auto settings = config::read_settings(data);
  return settings ? settings->port : 0;
}

platform::Child start(const std::filesystem::path& program, std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env = std::move(env);
  auto child = platform::Child::spawn(options);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

platform::Child start_bridge(const std::filesystem::path& data) {
  return start(vorel_exe(), {"mcp-stdio"}, {{"VOREL_HOME", data.string()}});
}

// The next line a child writes on its standard output.
std::string read_line(platform::PipeEnd& out) {
  std::string line;
  std::byte byte[1];
  while (!line.ends_with('\n')) {
    auto n = out.read_some(byte);
    if (!n || *n == 0) break;
    line += static_cast<char>(byte[0]);
  }
  return line;
}

RunOptions bridge_options(const std::filesystem::path& data, std::string input) {
  RunOptions options;
  options.env["VOREL_HOME"] = data.string();
  options.env["VOREL_RESOURCES"] = std::nullopt;
  options.input = std::move(input);
  return options;
}

TEST(McpStdio, StartsTheEngineOnDemandAndStopsItAtEndOfInput) {
  TempDir home;
  const auto data = home / "data";
  auto r = run_process({vorel_exe().string(), "mcp-stdio"}, bridge_options(data, "\n" + kPing));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  const auto port = saved_port(data);
  ASSERT_NE(port, 0) << "the start left no settings.json";
  EXPECT_FALSE(http::engine_healthy(port));
  EXPECT_TRUE(engines_in(data).empty());
}

TEST(McpStdio, LeavesAnAdoptedEngineRunning) {
  TempDir home;
  const auto data = home / "data";
  auto engine = engine::ensure_engine(data, resources_dir());
  ASSERT_TRUE(engine) << engine.error();
  auto r = run_process({vorel_exe().string(), "mcp-stdio"}, bridge_options(data, kPing + kPing));
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_TRUE(http::engine_healthy(engine->port()));
}

// A relative VOREL_HOME names the same folder for the bridge and for the engine, although
// the engine runs inside that folder.
TEST(McpStdio, RelativeDataFolderReachesTheEngineAsTheSameFolder) {
  TempDir cwd;
  RunOptions options = bridge_options(
      "data",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_design","arguments":{"name":"Relative"}}})" "\n");
  options.cwd = cwd.path();
  auto r = run_process({vorel_exe().string(), "mcp-stdio"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"id\":2,\"result\""), std::string::npos) << r.out;
  ASSERT_TRUE(std::filesystem::is_directory(cwd / "data/designs"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cwd / "data/designs"), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(cwd / "data/data"));
}

// An engine that dies between two requests is started again for the next one, with the
// same port and token.
TEST(McpStdio, RestartsAnEngineThatDiedBetweenRequests) {
  TempDir home;
  const auto data = home / "data";
  platform::Child bridge = start_bridge(data);
  auto ask = [&] {
    EXPECT_TRUE(bridge.stdin_pipe.write_all(std::as_bytes(std::span(kPing))));
    return read_line(bridge.stdout_pipe);
  };
  EXPECT_EQ(ask(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  const auto first = config::read_settings(data);
  auto pids = engines_in(data);
  ASSERT_EQ(pids.size(), 1u);
  ::kill(static_cast<pid_t>(pids[0]), SIGKILL);
  // Dead, not dying: until the process has exited, its listening socket may still take a
  // connection and then reset it, which the bridge rightly reports as a broken request.
  ASSERT_TRUE(eventually([&] { return has_exited(pids[0]); }));
  ASSERT_FALSE(http::engine_healthy(first->port));
  EXPECT_EQ(ask(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(config::read_settings(data), first);
  bridge.stdin_pipe.close();
  bridge.wait();
  EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); }));
}

// Four bridges and a desktop-style caller at the same moment share one engine.
TEST(McpStdio, SimultaneousStartsShareOneEngine) {
  TempDir home;
  const auto data = home / "data";
  std::vector<platform::Child> bridges;
  for (int i = 0; i < 4; ++i) bridges.push_back(start_bridge(data));
  auto holder = start(test_program("ensure_engine_client"), {data.string(), resources_dir().string()});
  for (auto& b : bridges) ASSERT_TRUE(b.stdin_pipe.write_all(std::as_bytes(std::span(kPing))));

  for (auto* out : {&bridges[0].stdout_pipe, &bridges[1].stdout_pipe, &bridges[2].stdout_pipe,
                    &bridges[3].stdout_pipe, &holder.stdout_pipe}) {
    const std::string line = read_line(*out);
    EXPECT_TRUE(line == "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n" || line.starts_with("owned ") ||
                line.starts_with("adopted "))
        << line;
  }
  EXPECT_EQ(engines_in(data).size(), 1u);
  for (auto& b : bridges) b.stdin_pipe.close();
  holder.stdin_pipe.close();
  for (auto& b : bridges) EXPECT_EQ(b.wait()->code, 0);
  holder.wait();
  EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); }));
}

// AI apps come and go: rounds of eight bridges started at once, each asking once and then
// closing its input. Whichever bridge started the engine may end while the others still
// talk to it; every request is answered all the same, and no engine outlives a round.
TEST(McpStdio, BridgesThatComeAndGoTogetherAllGetTheirAnswers) {
  TempDir home;
  const auto data = home / "data";
  for (int round = 0; round < 10; ++round) {
    std::vector<platform::Child> bridges;
    for (int i = 0; i < 8; ++i) bridges.push_back(start_bridge(data));
    for (auto& b : bridges) {
      ASSERT_TRUE(b.stdin_pipe.write_all(std::as_bytes(std::span(kPing))));
      b.stdin_pipe.close();
    }
    for (auto& b : bridges) {
      EXPECT_EQ(read_line(b.stdout_pipe), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n") << "round " << round;
      EXPECT_EQ(b.wait()->code, 0);
    }
    ASSERT_TRUE(eventually([&] { return engines_in(data).empty(); })) << "round " << round;
  }
}

// The bridge that started the engine ends, by closing its input or by being killed, while
// another still uses the engine: that engine stays for it, and ends after it.
TEST(McpStdio, TheEngineStaysForTheBridgesThatStillUseIt) {
  for (const bool killed : {false, true}) {
    TempDir home;
    const auto data = home / "data";
    auto ask = [](platform::Child& bridge) {
      EXPECT_TRUE(bridge.stdin_pipe.write_all(std::as_bytes(std::span(kPing))));
      return read_line(bridge.stdout_pipe);
    };
    const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
    platform::Child starter = start_bridge(data);
    EXPECT_EQ(ask(starter), answer);
    const auto engines = engines_in(data);
    ASSERT_EQ(engines.size(), 1u);
    platform::Child other = start_bridge(data);
    EXPECT_EQ(ask(other), answer);

    if (killed) starter.kill();
    starter.stdin_pipe.close();
    starter.wait();
    // The same engine, not a new one started on demand.
    EXPECT_EQ(ask(other), answer) << (killed ? "killed" : "closed");
    EXPECT_EQ(engines_in(data), engines) << (killed ? "killed" : "closed");
    other.stdin_pipe.close();
    EXPECT_EQ(other.wait()->code, 0);
    EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); })) << (killed ? "killed" : "closed");
  }
}

// The MCP TypeScript SDK from npm, installed once per build folder; nothing when the
// registry cannot be reached.
std::optional<std::filesystem::path> sdk_modules(std::string& why_not) {
  auto modules = npm_packages("npm", {"@modelcontextprotocol/sdk@1"});
  if (!modules) {
    why_not = modules.error();
    return std::nullopt;
  }
  return *modules;
}

// Runs one of the SDK client scripts of tests/integration/node against the bridge and returns
// the JSON it prints; nothing when the SDK cannot be installed (why in `skipped`).
std::optional<nlohmann::json> run_sdk_client(const std::string& script, const std::filesystem::path& data,
                                             std::string& skipped, std::vector<std::string> more = {}) {
  std::string why_not;
  auto modules = sdk_modules(why_not);
  if (!modules) {
    skipped = "the npm registry cannot be reached; MCP SDK test skipped:\n" + why_not;
    return std::nullopt;
  }
  RunOptions options;
  options.timeout = 120s;
  std::vector<std::string> argv = {"/usr/bin/env", "node", (source_dir() / "tests/integration/node" / script).string(),
                                   modules->string(), vorel_exe().string(), data.string()};
  argv.insert(argv.end(), more.begin(), more.end());
  auto r = run_process(argv, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// An AI app's real MCP client (the TypeScript SDK from npm) drives the bridge.
TEST(McpStdio, TheMcpSdkClientUsesTheEngineThroughTheBridge) {
  TempDir home;
  const auto data = home / "data";
  std::string skipped;
  auto summary = run_sdk_client("mcp_client.mjs", data, skipped);
  if (!summary) GTEST_SKIP() << skipped;
  const nlohmann::json& result = *summary;
  EXPECT_EQ(result["server"], "vorel-engine");
  EXPECT_EQ(result["tools"], nlohmann::json({"add_element", "apply_changes", "create_design", "delete_design", "export_design", "get_design",
                                             "get_selection", "list_designs", "remove_element", "render_design", "search_photos",
                                             "set_background", "update_element"}));
  EXPECT_EQ(result["createdIsError"], false);
  EXPECT_EQ(result["appliedVersion"], 2);
  EXPECT_EQ(result["got"], nlohmann::json({{"count", 1}, {"background", "#000"}}));
  EXPECT_NE(result["listText"].get<std::string>().find("Poster from the SDK"), std::string::npos);
  EXPECT_TRUE(result["unknownTool"].contains("thrown") || result["unknownTool"]["isError"] == true);
  EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); })) << "the engine outlived its bridge";
}

// The SDK client builds a poster with the tools and gets it back as a PNG from render_design.
TEST(McpStdio, TheMcpSdkClientSeesThePosterItMade) {
  TempDir home;
  const auto png = home / "poster.png";
  std::string skipped;
  auto summary = run_sdk_client("render_client.mjs", home / "data", skipped, {png.string()});
  if (!summary) GTEST_SKIP() << skipped;
  const nlohmann::json& result = *summary;
  EXPECT_EQ(result["contentTypes"], nlohmann::json({"image", "text"}));
  EXPECT_EQ(result["mimeType"], "image/png");
  EXPECT_NE(result["text"].get<std::string>().find("150 x 100"), std::string::npos) << result["text"];
  const std::string svg = result["svg"];
  EXPECT_TRUE(svg.starts_with("<svg ")) << svg;
  EXPECT_NE(svg.find(">SDK &lt;&amp;&gt;</tspan>"), std::string::npos) << svg;
  EXPECT_EQ(result["tooNarrow"]["isError"], true) << result["tooNarrow"];
  // The SDK checks the PDF's answer against the tool's output schema and the embedded resource's form.
  EXPECT_EQ(result["pdf"], nlohmann::json({{"type", "resource"}, {"mimeType", "application/pdf"}, {"head", "%PDF-"}}));

  // The picture, read by ImageMagick: 150 x 100, the design at half its size.
  EXPECT_EQ(image_pixels(png, {{35, 15}, {115, 35}, {145, 3}, {75, 80}, {5, 95}}),
            "150 x 100 srgb(255,0,0) srgb(0,0,255) srgb(0,255,0) srgb(0,0,0) srgb(0,255,0)");
}


// An AI app follows a design live through the bridge: a change that the page makes over the
// HTTP API reaches the app as notifications/resources/updated, and the subscription
// outlives a killed engine, since the bridge makes the app's session again in the next one.
TEST(McpStdio, TheMcpSdkClientFollowsADesignLive) {
  TempDir home;
  const auto data = home / "data";
  std::string skipped;
  auto summary = run_sdk_client("subscribe_client.mjs", data, skipped);
  if (!summary) GTEST_SKIP() << skipped;
  const nlohmann::json& result = *summary;
  std::cout << "subscription: " << result.dump() << std::endl;
  EXPECT_EQ(result["listed"], true);
  EXPECT_EQ(result["templates"], nlohmann::json({"vorel://design/{id}", "vorel://design/{id}/preview.png"}));
  EXPECT_EQ(result["first"]["notified"], true);
  EXPECT_EQ(result["first"]["name"], "Changed by the page");
  EXPECT_EQ(result["killed"], true);
  EXPECT_EQ(result["afterRestartListed"], true);
  EXPECT_EQ(result["second"]["notified"], true);
  EXPECT_EQ(result["second"]["name"], "Changed after a restart");
  EXPECT_EQ(result["afterUnsubscribe"], true);
  EXPECT_EQ(result["toolLogs"], nlohmann::json({"warning get_design refused"}));
  EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); })) << "the engine outlived its bridge";
}

}  // namespace
}  // namespace vorel::test
