#include "mcp_install/install.h"

#include <thread>

#include "config/settings.h"
#include "config/texts.h"
#include "http/loopback.h"
#include "mcp_install/config_edit.h"
#include "platform/captured_run.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace vorel::mcp_install {
namespace {

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  // For "  not found\n", begin is 2 and end is 10, so 9 characters are kept.
  return std::string(text.substr(begin, end - begin + 1));
}

// One run of the Claude Code program. A failure's text (what it wrote to standard error,
// else to standard output) is not shown to the user, because the file route follows.
std::expected<void, std::string> run_claude(const std::filesystem::path& program,
                                            std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  auto run = platform::run_captured(options, kClaudeProgramTimeout);
  if (!run) return std::unexpected(run.error());
  // Success needs both a zero exit code and no signal, because a run ended by a signal did not
  // finish its work.
  if (run->status.code == 0 && !run->status.signaled) return {};
  return std::unexpected(trimmed(platform::utf8_lossy(run->err.empty() ? run->out : run->err)));
}

// What the entries of this environment must name. `data_dir` holds the folder's text for as
// long as the target is used.
EntryTarget entry_target(const AiAppEnv& env, std::string_view exe, std::string& data_dir) {
  data_dir = platform::utf8_lossy(env.data_dir.string());
  return EntryTarget(exe, data_dir, env.default_data_dir);
}

// `claude mcp add` records the server where Claude Code expects it; the file route is the
// fallback. True when the program did the job. Its `-e` takes any number of values, so it
// comes after the name and is ended by the `--`.
bool through_claude_program(const AiAppEnv& env, const EntryTarget& target, bool remove) {
  auto claude = find_program(env, "claude");
  if (!claude) return false;
  auto removed = run_claude(*claude, {"mcp", "remove", "--scope", "user", "vorel"});
  if (remove) return removed.has_value();
  std::vector<std::string> add{"mcp", "add", "--scope", "user", "vorel"};
  if (!target.default_data_dir) {
    add.emplace_back("-e");
    add.push_back("VOREL_HOME=" + std::string(target.data_dir));
  }
  for (std::string_view arg : {std::string_view("--"), target.exe, std::string_view("mcp-stdio")})
    add.emplace_back(arg);
  return run_claude(*claude, std::move(add)).has_value();
}

StatusRow status_row(const AiAppEnv& env, const EntryTarget& target, const AiApp& app) {
  const auto path = config_path(env, app.id);
  StatusRow row{std::string(app.id), std::string(app.name), RowState::NotFound, {},
                platform::utf8_lossy(path.string()), std::nullopt};
  if (!is_installed(env, app.id)) return row;
  auto fail = [&](std::string detail, std::string_view text) {
    row.state = RowState::Failed;
    row.detail = std::move(detail);
    row.snippet = entry_snippet(app.style, text, target);
    return row;
  };
  auto text = read_config_text(path);
  if (!text) return fail(text.error(), "");
  // A file that has no room for the entry cannot be connected: say so now rather than
  // offer to connect it.
  auto state = check_entry_with_room(app.style, *text, target);
  if (!state) return fail(error_text(state.error(), path), *text);
  switch (*state) {
    case EntryState::NoEntry: row.state = RowState::Ready; break;
    case EntryState::OurEntry: row.state = RowState::Connected; break;
    case EntryState::OtherEntry: row.state = RowState::Stale; break;
  }
  return row;
}

}  // namespace

std::string executable_text() {
  auto exe = platform::current_exe();
  return exe ? platform::utf8_lossy(exe->string()) : std::string();
}

std::vector<StatusRow> status_rows(const AiAppEnv& env, std::string_view exe) {
  std::string data_dir;
  const EntryTarget target = entry_target(env, exe, data_dir);
  std::vector<StatusRow> rows;
  for (const auto& app : kAiApps) rows.push_back(status_row(env, target, app));
  return rows;
}

std::optional<uint16_t> running_engine_port(const std::filesystem::path& data_dir) {
  auto settings = config::read_settings(data_dir);
  // Settings alone don't prove that an engine runs, so the port is given only after the health
  // check passes.
  if (!settings || !http::engine_healthy(settings->port)) return std::nullopt;
  return settings->port;
}

std::expected<void, std::string> install_bridge(const AiAppEnv& env, std::string_view exe,
                                                std::string_view id, bool remove) {
  const AiApp* app = find_app(id);
  if (!app) return std::unexpected("unknown AI app `" + std::string(id) + "`");
  // An entry with an empty command would look connected and start nothing.
  if (!remove && exe.empty())
    return std::unexpected(std::string("cannot find the path of the running Vorel executable"));
  // The entries are UTF-8: a folder whose path is not would be written as another folder.
  if (!remove && !env.default_data_dir && !platform::is_valid_utf8(env.data_dir.string()))
    return std::unexpected("cannot name the data folder " + platform::utf8_lossy(env.data_dir.string()) +
                           " in a configuration file: its path is not valid UTF-8");
  std::string data_dir;
  const EntryTarget target = entry_target(env, exe, data_dir);
  if (app->id == "claude_code" && through_claude_program(env, target, remove)) return {};
  const auto path = config_path(env, app->id);
  auto old_text = read_config_text(path);
  if (!old_text) return std::unexpected(old_text.error());
  auto new_text =
      remove ? remove_entry(app->style, *old_text) : add_entry(app->style, *old_text, target);
  if (!new_text) return std::unexpected(error_text(new_text.error(), path));
  return write_config(path, *old_text, *new_text);
}

ConnectOutcome connect_outcome(const AiAppEnv& env, std::string_view exe, std::string_view id) {
  const std::string_view name = display_name(id);
  // An id outside the catalogue also ends here, since is_installed is false for it. It has no
  // display name, so the message shows the id itself.
  if (!is_installed(env, id))
    return {config::shell_text(config::TextId::AiAppNotFound, {{"name", name.empty() ? id : name}}),
            false};
  auto installed = install_bridge(env, exe, id, false);
  if (installed)
    return {config::shell_text(config::TextId::AiAppConnected, {{"name", name}}), false};
  return {config::shell_text(config::TextId::AiAppConnectFailed,
                             {{"name", name}, {"error", installed.error()}}),
          true};
}

void connect_ai_app(std::string id) {
  // The thread is detached and can outlive this call, so it owns its copy of the id. The
  // environment is also read on that thread, which keeps the file work and a Claude Code run of up
  // to 30 seconds off the caller's.
  std::thread([id = std::move(id)] {
    platform::name_current_thread("connect-ai-app");
    const ConnectOutcome outcome = connect_outcome(ai_app_env(), executable_text(), id);
    config::show_message(outcome.text, outcome.error);
  }).detach();
}

}  // namespace vorel::mcp_install
