/*
 * Turns the status rows and install results of mcp_install into text, JSON and exit statuses. Both
 * status outputs start from the same freshly built rows: mcp-status prints them as a readable
 * report, while mcp-install with --status --json prints them as an array. Without --status,
 * run_mcp_install checks the arguments, looks the app up and has install_bridge add or remove the
 * entry. Results go to stdout and refusals to stderr, so stdout carries nothing but the answer.
 */
#include "cli/mcp_commands.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/modes.h"
#include "config/data_dir.h"

namespace vorel::cli {
namespace {

using mcp_install::RowState;

void write(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string_view report_word(RowState state) {
  switch (state) {
    case RowState::NotFound: return "not found";
    case RowState::Ready: return "ready to connect";
    case RowState::Connected: return "connected";
    case RowState::Stale: return "connected to another Vorel (run mcp-install to repair)";
    // Failed leaves the switch and shares "error" with any value outside the enumeration.
    case RowState::Failed: break;
  }
  return "error";
}

// The vocabulary of status_json, kept apart from report_word: Connected is "added" here but
// "connected" in the report, so rewording the report leaves the JSON alone.
std::string_view json_word(RowState state) {
  switch (state) {
    case RowState::NotFound: return "absent";
    case RowState::Ready: return "ready";
    case RowState::Connected: return "added";
    case RowState::Stale: return "stale";
    case RowState::Failed: break;
  }
  return "error";
}

// Padded to a width in characters; longer text is not cut.
std::string padded(std::string_view text, std::size_t width) {
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is the two bytes C3 A9
  // and counts once, so a width of 3 adds two spaces, not one.
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return std::string(text) + std::string(width > characters ? width - characters : 0, ' ');
}

// The id as typed with "-" read as "_" (claude-desktop), or nothing outside the catalogue.
const mcp_install::AiApp* app_for(std::string_view typed) {
  std::string id(typed);
  std::replace(id.begin(), id.end(), '-', '_');
  return mcp_install::find_app(id);
}

int usage_error(std::string_view text) {
  write(stderr, std::string(text) + "\n");
  return 2;
}

std::vector<mcp_install::StatusRow> current_rows() {
  return mcp_install::status_rows(mcp_install::ai_app_env(), mcp_install::executable_text());
}

int print_status_json() {
  write(stdout, status_json(current_rows()) + "\n");
  return 0;
}

}  // namespace

std::string status_json(const std::vector<mcp_install::StatusRow>& rows) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item{{"id", row.id},
                                {"name", row.name},
                                {"status", json_word(row.state)},
                                {"detail", row.detail},
                                {"file", row.file}};
    if (row.snippet) item["snippet"] = *row.snippet;
    // The code is derived from the wording of detail. Changing the phrase "(it has comments)"
    // where the rows are built would turn config_has_comments into config_unreadable.
    const bool has_comments = row.detail.find("(it has comments)") != std::string::npos;
    if (row.state == RowState::Failed)
      item["code"] = has_comments ? "config_has_comments" : "config_unreadable";
    array.push_back(std::move(item));
  }
  // With the replace handler, bytes that are not valid UTF-8, in a path for example, become
  // U+FFFD; the default handler would throw and no status would be printed.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string status_report(const std::vector<mcp_install::StatusRow>& rows,
                          std::optional<uint16_t> engine_port) {
  std::string report = engine_port
                           ? "engine: running on 127.0.0.1:" + std::to_string(*engine_port) + "\n"
                           : "engine: not running (an AI app starts it when it connects)\n";
  for (const auto& row : rows) {
    report += padded(row.id, 15) + " " + padded(row.name, 15) + " " +
              std::string(report_word(row.state));
    if (!row.detail.empty()) report += ": " + row.detail;
    report += "\n";
  }
  return report;
}

int run_mcp_status(std::span<const std::string_view>) {
  const auto port = mcp_install::running_engine_port(config::data_dir());
  write(stdout, status_report(current_rows(), port));
  return 0;
}

int run_mcp_install(std::span<const std::string_view> args) {
  // Looked for before anything else, so an app name is never acted on when --status is present.
  // The pair --status and --json is accepted in either order; a third argument gives the usage
  // error.
  if (std::ranges::find(args, "--status") != args.end()) {
    const bool json_status = args.size() == 2 && std::ranges::find(args, "--json") != args.end() &&
                             args[0] != args[1];
    return json_status ? print_status_json() : usage_error(kStatusUsage);
  }
  // Exactly one argument must remain once each --remove is taken away. "cursor --remove" gives 2 -
  // 1 = 1 and passes; "--remove" alone gives 0, "cursor codex" gives 2, and --remove twice gives
  // 0, so all three are refused.
  const auto removes = std::ranges::count(args, "--remove");
  if (args.empty() || args.size() > 2 || args.size() - static_cast<std::size_t>(removes) != 1)
    return usage_error(kInstallUsage);
  const std::string_view typed = args[0] == "--remove" ? args[1] : args[0];
  const bool remove = removes == 1;
  const mcp_install::AiApp* app = app_for(typed);
  if (!app)
    return usage_error("unknown AI app `" + std::string(typed) + "`\n" +
                       std::string(kInstallUsage));
  // From here on the catalogue's id is used, not the typed text, so "claude-desktop" is installed
  // and reported as claude_desktop.
  auto done = mcp_install::install_bridge(mcp_install::ai_app_env(), mcp_install::executable_text(),
                                          app->id, remove);
  if (!done) {
    write(stderr, done.error() + "\n");
    return 1;
  }
  write(stdout, std::string(remove ? "removed " : "connected ") + std::string(app->id) + "\n");
  return 0;
}

}  // namespace vorel::cli
