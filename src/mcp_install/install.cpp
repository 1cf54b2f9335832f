/*
 * Joins the catalogue, the configuration editor and the Claude Code program into the actions that
 * users see. Status and connecting both go from an app's id to its path, then to the file's text,
 * then to the edit functions for its style. Status only reads, while install_bridge may run a
 * program or write the file. Failures travel as text up to connect_outcome, which puts them into
 * the shell's message. No state is kept between calls.
 */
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

// `claude mcp add` records the server where Claude Code expects it; the file route is the
// fallback. True when the program did the job.
bool through_claude_program(const AiAppEnv& env, std::string_view exe, bool remove) {
  auto claude = find_program(env, "claude");
  if (!claude) return false;
  // Runs for adding as well, to clear an earlier entry that may name another executable. When
  // adding, its failure is ignored, since there may simply have been nothing to remove. If the add
  // then fails, the caller's file route puts the entry back.
  auto removed = run_claude(*claude, {"mcp", "remove", "--scope", "user", "vorel"});
  if (remove) return removed.has_value();
  return run_claude(*claude, {"mcp", "add", "--scope", "user", "vorel", "--", std::string(exe),
                              "mcp-stdio"})
      .has_value();
}

// The row starts as NotFound with its path filled in, and later steps change only what they learn.
// An app that is not installed returns before its file is read, so a broken file left behind is
// not reported.
StatusRow status_row(const AiAppEnv& env, std::string_view exe, const AiApp& app) {
  const auto path = config_path(env, app.id);
  StatusRow row{std::string(app.id), std::string(app.name), RowState::NotFound, {},
                platform::utf8_lossy(path.string()), std::nullopt};
  if (!is_installed(env, app.id)) return row;
  // The text is passed in because the snippet's layout may depend on it. It is empty when the file
  // could not be read.
  auto fail = [&](std::string detail, std::string_view text) {
    row.state = RowState::Failed;
    row.detail = std::move(detail);
    row.snippet = entry_snippet(app.style, text, exe);
    return row;
  };
  auto text = read_config_text(path);
  if (!text) return fail(text.error(), "");
  // A file that has no room for the entry cannot be connected: say so now rather than
  // offer to connect it.
  auto state = check_entry_with_room(app.style, *text, exe);
  if (!state) return fail(error_text(state.error(), path), *text);
  switch (*state) {
    // No entry means it can be added; an entry that differs from the one for this executable is
    // Stale, for example after the executable has moved.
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
  std::vector<StatusRow> rows;
  for (const auto& app : kAiApps) rows.push_back(status_row(env, exe, app));
  return rows;
}

std::optional<uint16_t> running_engine_port(const std::filesystem::path& data_dir) {
  auto settings = config::read_settings(data_dir);
  // Settings alone don't prove that an engine runs, so the port is given only after the health
  // check passes.
  if (!settings || !http::engine_healthy(settings->port)) return std::nullopt;
  return settings->port;
}

// The id is checked before anything is run or written. An empty `exe` is refused only for adding,
// since removal does not need the path.
std::expected<void, std::string> install_bridge(const AiAppEnv& env, std::string_view exe,
                                                std::string_view id, bool remove) {
  const AiApp* app = find_app(id);
  if (!app) return std::unexpected("unknown AI app `" + std::string(id) + "`");
  // An entry with an empty command would look connected and start nothing.
  if (!remove && exe.empty())
    return std::unexpected(std::string("cannot find the path of the running Vorel executable"));
  // When the program fails, control falls through to the file route. The file is read only after
  // that, so changes the program made before failing are seen.
  if (app->id == "claude_code" && through_claude_program(env, exe, remove)) return {};
  const auto path = config_path(env, app->id);
  auto old_text = read_config_text(path);
  if (!old_text) return std::unexpected(old_text.error());
  auto new_text =
      remove ? remove_entry(app->style, *old_text) : add_entry(app->style, *old_text, exe);
  if (!new_text) return std::unexpected(error_text(new_text.error(), path));
  // Equal texts make this a success without a write, so adding a matching entry or removing an
  // absent one leaves the file alone.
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
