// `vorel mcp-install` and `vorel mcp-status` run as processes against real configuration
// files in a temporary home, with a stand-in `claude` program on PATH.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace vorel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Compared byte for byte with standard error, so a new app id, a changed order or a lost final
// newline in the program's usage text has to be changed here as well.
const std::string kInstallUsage =
    "usage: vorel mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> "
    "[--remove]\n";
// Expected for a malformed command line that holds `--status`, even when an app id comes first, as
// in `mcp-install cursor --status`.
const std::string kStatusUsage = "usage: vorel mcp-install --status --json\n";
// First line of `mcp-status` output when no engine answers. The app rows follow it.
const std::string kNotRunning = "engine: not running (an AI app starts it when it connects)\n";
// A made-up token of 64 equal characters that gives the hand-written settings.json its `token`
// field.
const std::string kToken(64, 'e');

// Tells a replaced file from an untouched one. An edit that renames a new file into place gives
// the path another inode, even when the bytes come out the same, so an equal inode shows more than
// equal text does. Callers pass files that exist.
ino_t inode(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return info.st_ino;
}

// Makes the parent folders first, so a test can name a deep path in a home that is still empty.
// Tests call write_text directly where the folder is already there.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  write_text(file, text);
}

// Programs that the catalogue also looks for outside PATH (/usr/local/bin and the like)
// would make this machine's own AI apps part of the tests.
bool machine_has_ai_programs() {
  // One match is enough to skip the whole fixture. A program found here would turn rows that the
  // tests expect as "not found" into "ready to connect".
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin"})
    for (const char* name : {"claude", "codex", "opencode"})
      if (fs::exists(fs::path(dir) / name)) return true;
  return false;
}

// Gives each test its own temporary home and program folder and runs the real executable against
// them. Tests prepare files under home_, run vorel() and compare its output and the files it
// leaves. The members are initialised in the order of their declaration and build on one another:
// root_ must stay before home_ and bin_, and home_ before data_.
class McpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no command is started on such a
    // machine.
    if (machine_has_ai_programs()) GTEST_SKIP() << "AI-app programs are installed system-wide";
    fs::create_directories(home_);
    fs::create_directories(bin_);
  }

  // The environment that keeps a run away from the real user. PATH holds bin_ alone, so an app's
  // program is found there only if the test has put it there. Variables that could move a
  // configuration or data folder are set to nullopt, which means absent and not empty. Tests copy
  // this set and change single entries.
  RunOptions options() const {
    RunOptions o;
    o.env["HOME"] = home_.string();
    o.env["PATH"] = bin_.string();
    o.env["CLAUDE_LOG"] = (root_.path() / "claude.log").string();
    for (const char* unset : {"USERPROFILE", "XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "CLAUDE_EXIT",
                              "VOREL_HOME", "XDG_DATA_HOME"})
      o.env[unset] = std::nullopt;
    return o;
  }

  // Puts the executable in front of the arguments and returns the exit status with both output
  // streams. The options come by value, so a caller can pass a changed environment for one run;
  // the overload below uses the plain one.
  ProcessResult vorel(const std::vector<std::string>& args, RunOptions o) const {
    std::vector<std::string> argv{vorel_exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, o);
  }
  ProcessResult vorel(const std::vector<std::string>& args) const { return vorel(args, options()); }

  // A stand-in for Claude Code's program: records its arguments, exits with $CLAUDE_EXIT.
  void install_fake_claude() const {
    // The script appends one line per call, with `|` after each argument, so `claude mcp remove`
    // is logged as `mcp|remove|`. It uses nothing but shell built-ins, because PATH holds no other
    // programs. It also writes to standard output, and to standard error when it fails, so that
    // the tests notice if that text reaches the user of vorel.
    const auto claude = bin_ / "claude";
    write_text(claude,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$CLAUDE_LOG\"; done\n"
               "printf '\\n' >> \"$CLAUDE_LOG\"\n"
               "echo 'Added stdio MCP server vorel'\n"
               "[ \"${CLAUDE_EXIT:-0}\" = 0 ] || echo 'MCP server vorel already exists' >&2\n"
               "exit \"${CLAUDE_EXIT:-0}\"\n");
    // Without the execute bits the file could not be run as a program.
    fs::permissions(claude, fs::perms(0755));
  }
  // Holds the calls of every run so far, since the script appends. A test that wants the calls of
  // a later run alone removes the log first.
  std::string claude_log() const { return read_text(root_.path() / "claude.log"); }

  fs::path path(const std::string& relative) const { return home_ / relative; }

  TempDir root_;
  const fs::path home_ = root_.path() / "home";
  const fs::path bin_ = root_.path() / "bin";
  // The default data folder, which entries do not name.
  const fs::path data_ = home_ / ".local" / "share" / "vorel";
  // Entries are expected to name the executable by its absolute path with symbolic links resolved,
  // so the tests compare with the canonical form and not with vorel_exe() itself.
  const std::string exe_ = fs::canonical(vorel_exe()).string();
};

// The full text of a file that holds nothing but the vorel entry: two-space indentation, `command`
// before `args`, and a final newline. Json is the ordered variant, so the keys stay in the order
// written here. The Claude Desktop file and the snippet in Cursor's status row have the same form.
std::string cursor_entry_file(const std::string& exe) {
  return Json{{"mcpServers", {{"vorel", {{"command", exe}, {"args", {"mcp-stdio"}}}}}}}.dump(2) + "\n";
}

// Wrong command lines end with status 2, print nothing on standard output and explain themselves
// on standard error. The cases also fix which complaint wins: a repeated `--remove` gets the usage
// text, while a lone `--json` is taken for an app id and reported as unknown. Ids are
// case-sensitive, so `Cursor` is not `cursor`.
TEST_F(McpCommands, ArgumentFormsAndTheirUsageTexts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"mcp-install"}, 2, kInstallUsage},
      {{"mcp-install", "--remove"}, 2, kInstallUsage},
      {{"mcp-install", "--remove", "--remove"}, 2, kInstallUsage},
      {{"mcp-install", "cursor", "cursor"}, 2, kInstallUsage},
      {{"mcp-install", "cursor", "--remove", "x"}, 2, kInstallUsage},
      {{"mcp-install", "Cursor"}, 2, "unknown AI app `Cursor`\n" + kInstallUsage},
      {{"mcp-install", "--remove", "claude.desktop"}, 2, "unknown AI app `claude.desktop`\n" + kInstallUsage},
      {{"mcp-install", "--json"}, 2, "unknown AI app `--json`\n" + kInstallUsage},
      {{"mcp-install", "--status"}, 2, kStatusUsage},
      {{"mcp-install", "--status", "--status"}, 2, kStatusUsage},
      {{"mcp-install", "cursor", "--status"}, 2, kStatusUsage},
      {{"mcp-install", "--status", "--json", "--json"}, 2, kStatusUsage},
  };
  for (const auto& c : cases) {
    auto r = vorel(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Checked after the whole table has run: a refused command line must not create a configuration
  // file or a data folder in home.
  EXPECT_TRUE(fs::is_empty(home_));

  // The two flags are accepted in either order and give the same kind of report.
  for (auto args : std::vector<std::vector<std::string>>{{"mcp-install", "--status", "--json"},
                                                         {"mcp-install", "--json", "--status"}}) {
    auto r = vorel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("[{\"id\":\"claude_desktop\"")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// One home holding every kind of row: ready, absent, error, connected, stale.
TEST_F(McpCommands, StatusReportAndJsonForEveryKindOfRow) {
  // The file exists and has another server but no vorel entry, which makes the row ready.
  write_file(path(".config/Claude/claude_desktop_config.json"),
             R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "server-filesystem", "/home"]}}})");
  // The comment inside the JSON is what turns this row into an error; without it the empty
  // `mcpServers` would make it ready.
  write_file(path(".cursor/mcp.json"), "{\n  // mine\n  \"mcpServers\": {}\n}\n");
  // The command is this very executable, so the row is connected. The empty `env` object does not
  // count as a difference.
  write_file(path(".claude.json"),
             Json{{"numStartups", 3}, {"mcpServers", {{"vorel", {{"type", "stdio"}, {"command", exe_},
                  {"args", {"mcp-stdio"}}, {"env", Json::object()}}}}}}.dump());
  // The entry names another executable, so the codex row is stale. The chatgpt row points at this
  // same file and is still expected as absent, so the file being there does not decide that row.
  write_file(path(".codex/config.toml"), "[mcp_servers.vorel]\ncommand = \"/old/vorel\"\nargs = [\"mcp-stdio\"]\n");

  // `mcp-status` passes over arguments it does not know and still exits with 0, whereas
  // `mcp-install` answers them with a usage error.
  auto report = vorel({"mcp-status", "--ignored"});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.err, "");
  // Ids and names are padded to 16 columns. "ChatGPT (Codex mode)" has 20 characters and overflows
  // its column, so a single space separates it from its status.
  EXPECT_EQ(report.out,
            kNotRunning +
                "claude_desktop  Claude Desktop  ready to connect\n"
                "chatgpt         ChatGPT (Codex mode) not found\n"
                "cursor          Cursor          error: Can't edit mcp.json safely (it has "
                "comments). Copy the entry and paste it in.\n"
                "claude_code     Claude Code     connected\n"
                "codex           Codex           connected to another Vorel (run mcp-install to repair)\n"
                "opencode        OpenCode        not found\n");

  // The same home as JSON. The words differ from the text report: `added` stands for connected,
  // `absent` for not found, and `stale` for connected to another Vorel.
  auto json = vorel({"mcp-install", "--status", "--json"});
  EXPECT_EQ(json.status, 0);
  auto row = [&](std::string id, std::string name, std::string status, std::string file) {
    return Json{{"id", id}, {"name", name}, {"status", status}, {"detail", ""}, {"file", path(file).string()}};
  };
  // An error row carries two more keys, `snippet` and `code`, after the five common ones.
  // Assigning `detail` keeps its place in the order, while the new keys go to the end, which
  // matters because the output is compared as a string.
  Json cursor = row("cursor", "Cursor", "error", ".cursor/mcp.json");
  cursor["detail"] = "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in.";
  cursor["snippet"] = cursor_entry_file(exe_);
  cursor["code"] = "config_has_comments";
  const Json expected{row("claude_desktop", "Claude Desktop", "ready", ".config/Claude/claude_desktop_config.json"),
                      row("chatgpt", "ChatGPT (Codex mode)", "absent", ".codex/config.toml"),
                      cursor,
                      row("claude_code", "Claude Code", "added", ".claude.json"),
                      row("codex", "Codex", "stale", ".codex/config.toml"),
                      row("opencode", "OpenCode", "absent", ".config/opencode/opencode.json")};
  // The report is compact JSON on one line, with the rows in a fixed order. Other tests rely on
  // that order when they pick a row by its index.
  EXPECT_EQ(json.out, expected.dump() + "\n");
}

TEST_F(McpCommands, StatusNamesARunningEngineAndNeverStartsOne) {
  httplib::Server engine;
  engine.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The port is bound before the thread starts, so its number is known for settings.json and vorel
  // cannot come too early to connect.
  const int port = engine.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { engine.listen_after_bind(); });
  // Recorded in the default data folder, because options() leaves VOREL_HOME and XDG_DATA_HOME
  // unset.
  write_file(data_ / "settings.json", R"({"port": )" + std::to_string(port) + R"(, "token": ")" + kToken + "\"}");
  auto running = vorel({"mcp-status"});
  // listen_after_bind() blocks its thread until the server is stopped, so the stop has to come
  // before the join.
  engine.stop();
  serving.join();
  // Compares the first line with its newline and leaves out the app rows. With no newline in the
  // output, npos + 1 wraps to 0 and the comparison is made with an empty string, which fails as it
  // should.
  EXPECT_EQ(running.out.substr(0, running.out.find('\n') + 1),
            "engine: running on 127.0.0.1:" + std::to_string(port) + "\n");

  // Nothing answers on the recorded port now: reported, and nothing is started.
  auto stopped = vorel({"mcp-status"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(stopped.out.starts_with(kNotRunning)) << stopped.out;
  // settings.json is still the only thing in the data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), {}), 1);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home_), {}), 4);  // .local/share/vorel/settings.json
}

TEST_F(McpCommands, HyphenatedIdCreatesTheMissingFileAndFolderAndAddingAgainWritesNothing) {
  // The hyphenated spelling is accepted, but the answer names the app by its id with an
  // underscore.
  auto r = vorel({"mcp-install", "claude-desktop"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "connected claude_desktop\n");
  EXPECT_EQ(r.err, "");
  const auto file = path(".config/Claude/claude_desktop_config.json");
  EXPECT_EQ(read_text(file), cursor_entry_file(exe_));
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(file.string() + ".vorel-bak"));

  const auto before = inode(file);
  auto again = vorel({"mcp-install", "claude_desktop"});
  EXPECT_EQ(again.out, "connected claude_desktop\n");
  // Bytes alone could not show this, since a rewrite would produce the same text. The unchanged
  // inode shows that the file was not replaced.
  EXPECT_EQ(inode(file), before);
  EXPECT_FALSE(fs::exists(file.string() + ".vorel-bak"));
  EXPECT_TRUE(vorel({"mcp-status"}).out.find("claude_desktop  Claude Desktop  connected\n") != std::string::npos);
}

TEST_F(McpCommands, RoundTripKeepsOtherServersAndTheFirstBackup) {
  const auto file = path(".cursor/mcp.json");
  // Written on one line on purpose: the program writes indented JSON, so the original bytes and a
  // rewritten file with the same content can be told apart.
  const std::string original = R"({"mcpServers": {"github": {"command": "npx", "args": ["-y", "gh"]}}})";
  write_file(file, original);

  EXPECT_EQ(vorel({"mcp-install", "cursor"}).out, "connected cursor\n");
  // The other server keeps its place and its arguments, and the new entry goes behind it.
  const Json with_entry{{"mcpServers", {{"github", {{"command", "npx"}, {"args", {"-y", "gh"}}}},
                                        {"vorel", {{"command", exe_}, {"args", {"mcp-stdio"}}}}}}};
  EXPECT_EQ(read_text(file), with_entry.dump(2) + "\n");
  // The first round removes the entry. The second finds none and still reports success with the
  // same text in the file.
  for (int run = 0; run < 2; ++run) {
    auto r = vorel({"mcp-install", "--remove", "cursor"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "removed cursor\n");
    // Removal brings back the content but not the layout: the result is the original re-indented.
    // The exact bytes survive in the backup alone.
    EXPECT_EQ(read_text(file), Json::parse(original).dump(2) + "\n");
  }
  const auto before = inode(file);
  EXPECT_EQ(vorel({"mcp-install", "cursor", "--remove"}).out, "removed cursor\n");
  // With nothing to remove the file is not even replaced. This call also puts `--remove` after the
  // app id, which is accepted as well.
  EXPECT_EQ(inode(file), before);
  // The first removal rewrote the file too, yet the backup must still hold the text from before
  // the first edit and not the version with the entry.
  EXPECT_EQ(read_text(file.string() + ".vorel-bak"), original);
}

TEST_F(McpCommands, ProgramOnPathMakesCodexReadyAndAddingCreatesItsHome) {
  // An executable of that name on PATH is enough to make the row ready, although home has no
  // .codex folder yet.
  write_text(bin_ / "codex", "#!/bin/sh\n");
  fs::permissions(bin_ / "codex", fs::perms(0755));
  // The leading newline ties the match to the start of a row.
  EXPECT_NE(vorel({"mcp-status"}).out.find("\ncodex           Codex           ready to connect\n"), std::string::npos);
  auto r = vorel({"mcp-install", "codex"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "connected codex\n");
  EXPECT_EQ(read_text(path(".codex/config.toml")),
            "[mcp_servers.vorel]\ncommand = \"" + exe_ + "\"\nargs = [\"mcp-stdio\"]\n");
}

// Apps may start the bridge without VOREL_HOME and XDG_DATA_HOME, so a data folder other than
// the default one is written into the entry, and an entry counts as connected only when it
// leads to this data folder.
TEST_F(McpCommands, ACustomDataFolderIsWrittenIntoTheEntryAndStatusComparesIt) {
  write_text(bin_ / "codex", "#!/bin/sh\n");
  fs::permissions(bin_ / "codex", fs::perms(0755));
  // The comment makes Cursor's row an error, so that its snippet can be looked at further down.
  write_file(path(".cursor/mcp.json"), "{\n  // mine\n}\n");
  const auto custom = root_.path() / "custom";
  // nullopt leaves a variable unset. The working folder is root_, which is what a relative
  // VOREL_HOME is resolved against.
  auto with_home = [&](std::optional<std::string> vorel_home, std::optional<std::string> xdg = std::nullopt) {
    auto o = options();
    o.env["VOREL_HOME"] = std::move(vorel_home);
    o.env["XDG_DATA_HOME"] = std::move(xdg);
    o.cwd = root_.path();
    return o;
  };
  const auto file = path(".codex/config.toml");
  const std::string plain_entry = "[mcp_servers.vorel]\ncommand = \"" + exe_ + "\"\nargs = [\"mcp-stdio\"]\n";
  // The folder goes into an `env` table of its own, behind the plain entry and a blank line.
  auto entry_for = [&](const fs::path& folder) {
    return plain_entry + "\n[mcp_servers.vorel.env]\nVOREL_HOME = \"" + folder.string() + "\"\n";
  };
  // Cuts the codex row out of the report without its newlines. With the newline before the row at
  // 100 and the next one at 150, substr(101, 49) takes the characters 101 to 149. If there is no
  // such row the whole output is returned, so a failed comparison shows it.
  auto codex_row = [&](const RunOptions& o) {
    const std::string out = vorel({"mcp-status"}, o).out;
    const auto at = out.find("\ncodex ");
    return at == std::string::npos ? out : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  };
  // This text is the beginning of the stale one, so rows have to be compared whole; a search for
  // it would accept a stale row too.
  const std::string connected = "codex           Codex           connected";
  const std::string stale = "codex           Codex           connected to another Vorel (run mcp-install to repair)";

  // Written as an absolute path without its trailing separator; equal as paths is connected.
  auto r = vorel({"mcp-install", "codex"}, with_home(custom.string() + "/"));
  EXPECT_EQ(r.out, "connected codex\n") << r.err;
  EXPECT_EQ(read_text(file), entry_for(custom));
  EXPECT_EQ(codex_row(with_home(custom.string() + "/")), connected);
  EXPECT_EQ(codex_row(with_home(custom.string())), connected);
  // Without the variable the command uses the default folder, and the entry leads to another one.
  EXPECT_EQ(codex_row(with_home(std::nullopt)), stale);
  EXPECT_EQ(codex_row(with_home((root_.path() / "other").string())), stale);

  // The entry to paste by hand names the folder too.
  auto rows = Json::parse(vorel({"mcp-install", "--status", "--json"}, with_home(custom.string())).out);
  // Index 2 is Cursor in the fixed order of rows.
  EXPECT_EQ(rows[2]["status"], "error");
  EXPECT_NE(rows[2]["snippet"].get<std::string>().find("\"VOREL_HOME\": \"" + custom.string() + "\""), std::string::npos)
      << rows[2];

  // Another folder, relative to where the command runs, repairs the entry in place.
  EXPECT_EQ(vorel({"mcp-install", "codex"}, with_home("other/./")).out, "connected codex\n");
  // `other/./` became the absolute path root_/other, without the dot and the final separator. The
  // old value was replaced, so no second `env` table is left behind.
  EXPECT_EQ(read_text(file), entry_for(root_.path() / "other"));
  EXPECT_EQ(codex_row(with_home(custom.string())), stale);

  // A folder given by XDG_DATA_HOME is just as unknown to an app that drops it.
  EXPECT_EQ(vorel({"mcp-install", "codex"}, with_home(std::nullopt, (root_.path() / "xdg").string())).out,
            "connected codex\n");
  // XDG_DATA_HOME names the parent folder, so `vorel` is appended, and the result is recorded as
  // VOREL_HOME.
  EXPECT_EQ(read_text(file), entry_for(root_.path() / "xdg" / "vorel"));

  // The default folder, named or not, takes VOREL_HOME out again: the entry is as it always was.
  EXPECT_EQ(vorel({"mcp-install", "codex"}, with_home(data_.string())).out, "connected codex\n");
  // The `env` table goes away together with the blank line before it.
  EXPECT_EQ(read_text(file), plain_entry);
  EXPECT_EQ(codex_row(with_home(std::nullopt)), connected);
  EXPECT_EQ(codex_row(with_home(data_.string() + "/")), connected);

  // A folder whose path is not UTF-8 cannot be named in the file: refused, nothing written.
  const std::string before = read_text(file);
  // The byte 0xFF occurs in no valid UTF-8 text. The message shows the replacement character
  // U+FFFD, bytes EF BF BD, in its place.
  auto bad = vorel({"mcp-install", "codex"}, with_home("/tmp/vorel-\xff"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "cannot name the data folder /tmp/vorel-\xEF\xBF\xBD in a configuration file: its path is not "
                     "valid UTF-8\n");
  EXPECT_EQ(read_text(file), before);
  // Status still works with such a folder. The entry leads to the default folder, so it counts as
  // stale.
  EXPECT_EQ(codex_row(with_home("/tmp/vorel-\xff")), stale);
}

TEST_F(McpCommands, ClaudeCodesProgramIsGivenTheCustomDataFolder) {
  install_fake_claude();
  auto o = options();
  o.env["VOREL_HOME"] = (root_.path() / "custom").string();
  auto r = vorel({"mcp-install", "claude_code"}, o);
  EXPECT_EQ(r.out, "connected claude_code\n");
  // The removal comes first, so the add does not meet an older vorel entry. `-e` stands before
  // `--`, which separates the options for `claude` from the command it is to record.
  EXPECT_EQ(claude_log(), "mcp|remove|--scope|user|vorel|\nmcp|add|--scope|user|vorel|-e|VOREL_HOME=" +
                              (root_.path() / "custom").string() + "|--|" + exe_ + "|mcp-stdio|\n");
}

TEST_F(McpCommands, ClaudeCodeGoesThroughItsProgramWhenThatSucceeds) {
  install_fake_claude();
  auto r = vorel({"mcp-install", "claude_code"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "connected claude_code\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(claude_log(), "mcp|remove|--scope|user|vorel|\nmcp|add|--scope|user|vorel|--|" + exe_ + "|mcp-stdio|\n");
  // The fake program writes no configuration, so a .claude.json here could only come from vorel
  // editing the file besides calling the program.
  EXPECT_FALSE(fs::exists(path(".claude.json")));

  // Clears the calls of the install, so the next comparison sees the removal alone.
  fs::remove(root_.path() / "claude.log");
  auto removed = vorel({"mcp-install", "claude_code", "--remove"});
  EXPECT_EQ(removed.out, "removed claude_code\n");
  EXPECT_EQ(claude_log(), "mcp|remove|--scope|user|vorel|\n");
  EXPECT_FALSE(fs::exists(path(".claude.json")));
}

TEST_F(McpCommands, ClaudeCodeFallsBackToItsFileWhenTheProgramFails) {
  install_fake_claude();
  const std::string original = R"({"numStartups": 2, "projects": {}})";
  write_file(path(".claude.json"), original);
  auto o = options();
  // Makes both calls fail. The failed removal does not stop the add from being tried, and the file
  // is edited after that.
  o.env["CLAUDE_EXIT"] = "1";
  auto r = vorel({"mcp-install", "claude_code"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "connected claude_code\n");
  // The program's own complaint is not passed on, because the command as a whole succeeded.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(claude_log(), "mcp|remove|--scope|user|vorel|\nmcp|add|--scope|user|vorel|--|" + exe_ + "|mcp-stdio|\n");
  // Existing keys keep their order and `mcpServers` is added behind them. In this file the entry
  // also has a `type` and an empty `env`.
  const Json added{{"numStartups", 2}, {"projects", Json::object()},
                   {"mcpServers", {{"vorel", {{"type", "stdio"}, {"command", exe_}, {"args", {"mcp-stdio"}},
                                              {"env", Json::object()}}}}}};
  EXPECT_EQ(read_text(path(".claude.json")), added.dump(2) + "\n");
  EXPECT_EQ(read_text(path(".claude.json.vorel-bak")), original);

  auto removed = vorel({"mcp-install", "claude_code", "--remove"}, o);
  EXPECT_EQ(removed.out, "removed claude_code\n");
  // The removal takes out the entry but leaves the now empty `mcpServers` object.
  const Json emptied{{"numStartups", 2}, {"projects", Json::object()}, {"mcpServers", Json::object()}};
  EXPECT_EQ(read_text(path(".claude.json")), emptied.dump(2) + "\n");
  EXPECT_EQ(read_text(path(".claude.json.vorel-bak")), original);
}

// With CLAUDE_CONFIG_DIR set, Claude Code keeps its file there: status reads it, and the
// file route writes it, never the one in home.
TEST_F(McpCommands, ClaudeCodeFileFollowsClaudeConfigDir) {
  const auto folder = root_.path() / "claude-config";
  auto o = options();
  o.env["CLAUDE_CONFIG_DIR"] = folder.string();
  const Json ours{{"type", "stdio"}, {"command", exe_}, {"args", {"mcp-stdio"}}, {"env", Json::object()}};
  // The file in home already holds a matching entry. If status read this one, the row would be
  // `added` instead of `ready`.
  write_file(path(".claude.json"), Json{{"mcpServers", {{"vorel", ours}}}}.dump());
  const std::string home_file = read_text(path(".claude.json"));
  write_file(folder / ".claude.json", R"({"numStartups": 1})");

  auto rows = Json::parse(vorel({"mcp-install", "--status", "--json"}, o).out);
  EXPECT_EQ(rows[3]["status"], "ready");
  EXPECT_EQ(rows[3]["file"], (folder / ".claude.json").string());

  // No `claude` program is installed in this test, so the entry goes straight into the file.
  EXPECT_EQ(vorel({"mcp-install", "claude_code"}, o).out, "connected claude_code\n");
  const Json added{{"numStartups", 1}, {"mcpServers", {{"vorel", ours}}}};
  EXPECT_EQ(read_text(folder / ".claude.json"), added.dump(2) + "\n");
  EXPECT_EQ(read_text(path(".claude.json")), home_file);
  EXPECT_NE(vorel({"mcp-status"}, o).out.find("\nclaude_code     Claude Code     connected\n"), std::string::npos);
}

// OpenCode reads opencode.jsonc with its comments. The shell never rewrites it, but once the
// user has pasted the entry, status and install say it is connected and leave it alone.
TEST_F(McpCommands, CommentedOpenCodeFileShowsTheEntryThatWasPasted) {
  const auto file = path(".config/opencode/opencode.jsonc");
  // Besides the comment, the text has trailing commas, which strict JSON does not allow.
  const std::string head = "{\n  // servers\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n"
                           "    \"gh\": {\"type\": \"remote\", \"url\": \"https://x\"},\n";
  write_file(file, head + "  },\n}\n");
  const std::string refusal = "Can't edit opencode.jsonc safely (it has comments). Copy the entry and paste it in.";
  auto before = Json::parse(vorel({"mcp-install", "--status", "--json"}).out)[5];
  EXPECT_EQ(before["status"], "error");
  EXPECT_EQ(before["detail"], refusal);
  // The snippet is a complete document, so the entry has to be taken out from under `mcp`.
  // OpenCode's `command` is one array with the program and its argument together.
  const Json entry = Json::parse(before["snippet"].get<std::string>()).at("mcp").at("vorel");
  EXPECT_EQ(entry.at("command"), Json::array({exe_, "mcp-stdio"}));
  auto refused = vorel({"mcp-install", "opencode"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, refusal + "\n");

  // The user pastes the entry beside the other server.
  const std::string pasted = head + "    \"vorel\": " + entry.dump(2) + ",\n  },\n}\n";
  write_text(file, pasted);
  // Taken after the test's own write, so a later change can only come from vorel.
  const auto node = inode(file);
  EXPECT_NE(vorel({"mcp-status"}).out.find("\nopencode        OpenCode        connected\n"), std::string::npos);
  EXPECT_EQ(Json::parse(vorel({"mcp-install", "--status", "--json"}).out)[5]["status"], "added");
  // The entry is already there, so no edit is needed and the comments are no obstacle. The removal
  // below would have to change the file and is refused.
  auto again = vorel({"mcp-install", "opencode"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "connected opencode\n");
  auto remove = vorel({"mcp-install", "opencode", "--remove"});
  EXPECT_EQ(remove.status, 1);
  EXPECT_EQ(remove.err, refusal + "\n");
  EXPECT_EQ(read_text(file), pasted);
  EXPECT_EQ(inode(file), node);
  EXPECT_FALSE(fs::exists(file.string() + ".vorel-bak"));
}

// Files that cannot be edited: untouched, no backup, the same text from the install and in
// the status row, which carries the entry to paste.
TEST_F(McpCommands, BadFilesAreLeftAloneAndExplained) {
  // One unusable file: the app, the path in home, a function that creates it, and the message and
  // code expected for it.
  struct Case {
    std::string id;
    std::string file;
    std::function<void(const fs::path&)> make;
    std::string text;  // empty: only the prefix and place are checked
    std::string code;
  };
  // The returned function keeps its own copy of the text, since it is called long after this call
  // has ended.
  auto content = [](std::string text) { return [text](const fs::path& f) { write_file(f, text); }; };
  // Built by count, because a NUL inside a string literal would end the text when the literal is
  // converted to std::string.
  const std::string nul(1, '\0');
  // Positions count from 1: `{"mcpServers":{}}` has 17 characters, so a NUL right after it is at
  // column 18. Messages that come from a parser are left empty here and checked by their form. The
  // 100,000 nested brackets must end in such a message and not in a crash.
  const std::vector<Case> cases{
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\": {\"a\": \"\xff\"}}"),
       "Can't read mcp.json: the file is not valid UTF-8", "config_unreadable"},
      {"cursor", ".cursor/mcp.json", [](const fs::path& f) { fs::create_directories(f); },
       "Can't read mcp.json: " + platform::os_error_text(EISDIR), "config_unreadable"},
      {"cursor", ".cursor/mcp.json",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         // The link names itself, so opening it fails with ELOOP.
         fs::create_symlink("mcp.json", f);
       },
       "Can't read mcp.json: " + platform::os_error_text(ELOOP), "config_unreadable"},
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\": {,}}"), "", "config_unreadable"},
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\": {} /* c */}"),
       "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in.", "config_has_comments"},
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\": [\"x\"]}"),
       "Can't read mcp.json: `mcpServers` is not an object", "config_unreadable"},
      {"codex", ".codex/config.toml", content("# mine\nmcp_servers = { gh = { command = \"npx\" } }\n"),
       "Can't read config.toml: `mcp_servers` is not a table", "config_unreadable"},
      {"codex", ".codex/config.toml", content("[mcp_servers.vorel\n"), "", "config_unreadable"},
      // Nothing may hide behind a NUL byte: the whole file is read, or it is not touched.
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\":{}}" + nul + "{\"mcpServers\":5}"),
       "Can't read mcp.json: a NUL byte at line 1 column 18", "config_unreadable"},
      {"cursor", ".cursor/mcp.json", content("{\"mcpServers\":{}}\n" + nul),
       "Can't read mcp.json: a NUL byte at line 2 column 1", "config_unreadable"},
      {"codex", ".codex/config.toml", content("[mcp_servers.gh]\ncommand = \"npx\"\n" + nul + "[x]\n"),
       "Can't read config.toml: a NUL byte at line 3 column 1", "config_unreadable"},
      {"codex", ".codex/config.toml", content("model = \"o3\"" + nul),
       "Can't read config.toml: a NUL byte at line 1 column 13", "config_unreadable"},
      {"codex", ".codex/config.toml", content("[mcp_servers.gh]\ncommand = \"\xc3\x28\"\n"),
       "Can't read config.toml: the file is not valid UTF-8", "config_unreadable"},
      // Nesting far deeper than any real file.
      {"cursor", ".cursor/mcp.json", content("{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
       "", "config_unreadable"},
      {"codex", ".codex/config.toml", content("x = " + std::string(100'000, '[') + std::string(100'000, ']') + "\n"),
       "", "config_unreadable"},
  };
  // Each case has a home of its own, because several of them use the same path and one puts a
  // folder there.
  for (const auto& c : cases) {
    TempDir case_root;
    const auto case_home = case_root.path() / "home";
    const auto file = case_home / c.file;
    c.make(file);
    std::error_code no_file;  // the folder and the link loop are not regular files
    // The overload with an error code returns false for the link loop, where the other one would
    // throw.
    const bool regular = fs::is_regular_file(file, no_file);
    const std::string before = regular ? read_text(file) : "";
    auto o = options();
    o.env["HOME"] = case_home.string();

    auto r = vorel({"mcp-install", c.id}, o);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "");
    // The message without its newline, as it appears in the `detail` field and in the text report.
    const std::string shown = r.err.substr(0, r.err.size() - 1);
    if (c.text.empty()) {
      EXPECT_TRUE(shown.starts_with("Can't read " + file.filename().string() + ": ")) << shown;
      EXPECT_NE(shown.find(" at line 1 column "), std::string::npos) << shown;
    } else {
      EXPECT_EQ(r.err, c.text + "\n");
    }
    if (regular) {
      EXPECT_EQ(read_text(file), before) << c.text;
    }
    EXPECT_FALSE(fs::exists(file.string() + ".vorel-bak")) << c.text;

    const Json rows = Json::parse(vorel({"mcp-install", "--status", "--json"}, o).out);
    const Json* row = nullptr;
    for (const auto& candidate : rows)
      if (candidate["id"] == c.id) row = &candidate;
    // Stops the test before a null pointer is used, should the row be missing.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["status"], "error") << shown;
    EXPECT_EQ((*row)["detail"], shown);
    EXPECT_EQ((*row)["code"], c.code) << shown;
    // Although the file cannot be read, the row still offers an entry that names this executable.
    EXPECT_TRUE((*row)["snippet"].get<std::string>().find(exe_) != std::string::npos);
    EXPECT_TRUE(vorel({"mcp-status"}, o).out.find(" error: " + shown + "\n") != std::string::npos);
  }
}

// The kernel refuses the rename that would put the new file in place: the original stays
// byte for byte, and no temporary file is left behind.
TEST_F(McpCommands, ARenameThatFailsLeavesTheOriginalByteIdentical) {
  const auto file = path(".cursor/mcp.json");
  const std::string original = "{ \"mcpServers\": {\"gh\": {\"command\": \"npx\"}} }";
  // Covers both a home with an older backup and one without, since the failed edit must leave
  // neither a new backup nor a lost one.
  for (bool backup_exists : {true, false}) {
    // Starts from an empty folder, so files from the first round cannot be taken for leftovers of
    // the second.
    fs::remove_all(path(".cursor"));
    write_file(file, original);
    if (backup_exists) write_text(file.string() + ".vorel-bak", "older");
    // deny_rename receives the whole vorel command line as its arguments, and the refusal appears
    // to vorel as EPERM.
    auto r = run_process({test_program("deny_rename").string(), vorel_exe().string(), "mcp-install", "cursor"},
                         options());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't write mcp.json: " + platform::os_error_text(EPERM) + "\n");
    EXPECT_EQ(read_text(file), original);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path(".cursor"))) left.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected_left =
        backup_exists ? std::vector<std::string>{"mcp.json", "mcp.json.vorel-bak"} : std::vector<std::string>{"mcp.json"};
    EXPECT_EQ(left, expected_left);
  }
}

}  // namespace
}  // namespace vorel::test
