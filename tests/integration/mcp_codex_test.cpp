// The bridge under the real Codex (npm @openai/codex): `vorel mcp-install codex` writes an entry
// that Codex reads back, and Codex, which starts its MCP servers with a reduced environment,
// still reaches the user's own data folder through it. A stand-in model service on loopback
// (tests/support/model_standin.py) plays the model, so no account or network is needed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace vorel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version whose configuration and tool naming this test was written against.
constexpr const char* kCodexPackage = "@openai/codex@0.177.4";

// Codex from npm, installed once per build folder; nothing (and why) when npm cannot get it.
std::optional<fs::path> codex_program(std::string& why_not) {
  auto modules = npm_packages("npm-codex", {kCodexPackage});
  if (!modules) {
    why_not = modules.error();
    return std::nullopt;
  }
  return *modules / ".bin" / "codex";
}

// Every live engine process working in the data folder (engines run there).
std::vector<long> engines_in(const fs::path& data) {
  std::vector<long> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto cwd = fs::read_symlink(entry.path() / "cwd", ec);
    auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && cwd == data && exe.filename() == "vorel-engine") pids.push_back(std::stol(name));
  }
  return pids;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The stand-in model service, asked to make Codex call the bridge's create_design.
class ModelStandIn {
 public:
  explicit ModelStandIn(const fs::path& log) {
    platform::SpawnOptions options;
    options.program = on_path("python3");
    options.args = {(source_dir() / "tests/support/model_standin.py").string(), log.string(),
                    "mcp__vorel.create_design", R"({"name":"Poster from Codex"})"};
    auto child = platform::Child::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = std::move(*child);
    std::string line;
    std::byte byte[1];
    while (!line.ends_with('\n')) {
      auto ready = child_->stdout_pipe.wait_readable(10s);
      if (!ready || !*ready) break;
      auto n = child_->stdout_pipe.read_some(byte);
      if (!n || *n == 0) break;
      line += static_cast<char>(byte[0]);
    }
    if (line.starts_with("listening ")) port_ = std::stoi(line.substr(10));
    else ADD_FAILURE() << "the stand-in model service did not start: " << line;
  }
  ~ModelStandIn() {
    if (!child_) return;
    child_->kill();
    child_->wait();
  }
  int port() const { return port_; }

 private:
  std::optional<platform::Child> child_;
  int port_ = 0;
};

// All requests that the stand-in received, in order.
std::vector<nlohmann::json> requests(const fs::path& log) {
  std::vector<nlohmann::json> all;
  std::string text = fs::exists(log) ? read_text(log) : "";
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    all.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return all;
}

TEST(McpCodex, CodexReachesTheCustomDataFolderThroughItsEntry) {
  std::string why_not;
  auto codex = codex_program(why_not);
  if (!codex) GTEST_SKIP() << "the npm registry cannot be reached; Codex test skipped:\n" << why_not;

  TempDir root;
  const auto home = root / "home";
  const auto codex_home = root / "codex";
  const auto data = root / "my designs";
  const auto work = root / "work";
  for (const auto& dir : {home, codex_home, work}) fs::create_directories(dir);
  const auto log = root / "requests.jsonl";
  ModelStandIn model(log);
  ASSERT_NE(model.port(), 0);

  // The user's own settings come first; mcp-install adds the entry after them.
  const std::string settings = "# mine\nmodel = \"standin-model\"\nmodel_provider = \"standin\"\n"
                               "approval_policy = \"never\"\n\n[model_providers.standin]\nname = \"standin\"\n"
                               "base_url = \"http://127.0.0.1:" + std::to_string(model.port()) + "/v1\"\n"
                               "wire_api = \"responses\"\n";
  write_text(codex_home / "config.toml", settings);
  RunOptions base;
  base.env["HOME"] = home.string();
  base.env["CODEX_HOME"] = codex_home.string();
  base.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  base.env["XDG_DATA_HOME"] = std::nullopt;
  base.cwd = work;
  base.timeout = 30s;
  RunOptions install = base;
  install.env["VOREL_HOME"] = data.string();
  auto installed = run_process({vorel_exe().string(), "mcp-install", "codex"}, install);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string exe = fs::canonical(vorel_exe()).string();
  EXPECT_EQ(read_text(codex_home / "config.toml"),
            settings + "\n[mcp_servers.vorel]\ncommand = \"" + exe + "\"\nargs = [\"mcp-stdio\"]\n\n"
                       "[mcp_servers.vorel.env]\nVOREL_HOME = \"" + data.string() + "\"\n");

  // Codex reads the entry as written, variables included.
  RunOptions codex_env = base;
  codex_env.env["VOREL_HOME"] = std::nullopt;  // as Codex would start the bridge anyway
  auto list = run_process({codex->string(), "mcp", "list"}, codex_env);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("vorel"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(exe), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("VOREL_HOME="), std::string::npos) << list.out;
  auto get = run_process({codex->string(), "mcp", "get", "vorel", "--json"}, codex_env);
  ASSERT_EQ(get.status, 0) << get.err;
  const auto entry = nlohmann::json::parse(get.out, nullptr, false);
  EXPECT_EQ(entry["transport"]["command"], exe) << get.out;
  EXPECT_EQ(entry["transport"]["args"], nlohmann::json::array({"mcp-stdio"})) << get.out;
  EXPECT_EQ(entry["transport"]["env"], nlohmann::json({{"VOREL_HOME", data.string()}})) << get.out;

  // One turn of the agent: the model asks for create_design, Codex calls the bridge.
  codex_env.timeout = 60s;
  auto run = run_process({codex->string(), "exec", "--skip-git-repo-check", "Make a poster"}, codex_env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.timed_out);
  const auto seen = requests(log);
  ASSERT_EQ(seen.size(), 2u) << run.err;
  std::string output;
  // Codex hands the tool's answer back as text, or as the answer's content items.
  for (const auto& item : seen[1]["body"]["input"]) {
    if (item.value("type", "") != "function_call_output" || !item.contains("output")) continue;
    output = item["output"].is_string() ? item["output"].get<std::string>() : item["output"].dump();
  }
  EXPECT_NE(output.find("Poster from Codex"), std::string::npos) << output;

  std::vector<fs::path> designs;
  if (fs::exists(data / "designs"))
    for (const auto& file : fs::directory_iterator(data / "designs")) designs.push_back(file.path());
  ASSERT_EQ(designs.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(read_text(designs[0]))["name"], "Poster from Codex");
  EXPECT_FALSE(fs::exists(home / ".local" / "share" / "vorel"));
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_TRUE(eventually([&] { return engines_in(data).empty(); }, 10s)) << "the engine outlived Codex";
}

}  // namespace
}  // namespace vorel::test
