// Connecting AI apps to the bridge: each app's status, adding or removing the entry, and
// the desktop shell's connect action. The command-line wording lives in cli.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_install/catalogue.h"

namespace vorel::mcp_install {

enum class RowState { NotFound, Ready, Connected, Stale, Failed };

struct StatusRow {
  std::string id;
  std::string name;
  RowState state = RowState::NotFound;
  std::string detail;  // the error text of a Failed row, else empty
  std::string file;    // the configuration path, for every row
  std::optional<std::string> snippet;  // Failed rows only: the entry to paste by hand
};

// How long one run of the Claude Code program may take before it is killed and the file
// route is taken instead. It is a networked Node program that may check for updates first,
// so generous; but a program that hangs must never hang the command.
inline constexpr std::chrono::seconds kClaudeProgramTimeout{30};

// The running executable's path as UTF-8 (bytes that are not replaced by U+FFFD), or the
// empty text when it cannot be determined.
std::string executable_text();

// One row per app, in catalogue order; an entry is Connected only when it leads to
// env.data_dir. Never fails: a file that cannot be read, or that has no place where the
// entry could be added, is a Failed row with the error text.
std::vector<StatusRow> status_rows(const AiAppEnv& env, std::string_view exe);

// The port of the engine that the settings in the data folder name, when it answers its
// health check. Never starts an engine.
std::optional<uint16_t> running_engine_port(const std::filesystem::path& data_dir);

// Adds (or with `remove`, removes) the entry for the app, naming env.data_dir in it unless
// that is the default folder; an entry that leads elsewhere is repaired. For Claude Code its
// own program is asked first when it is installed; the file is edited when it is missing or
// fails. A data folder whose path is not UTF-8 cannot be named, and adding fails.
// Errors: "unknown AI app `<id>`", or the texts of reading, editing and writing the file.
std::expected<void, std::string> install_bridge(const AiAppEnv& env, std::string_view exe,
                                                std::string_view id, bool remove);

// What the connect action tells the user, in the shell language: the app was not found
// (nothing is changed), it is connected, or it could not be connected (an error).
struct ConnectOutcome {
  std::string text;
  bool error = false;
};
ConnectOutcome connect_outcome(const AiAppEnv& env, std::string_view exe, std::string_view id);

// The desktop menu's connect action: on a thread of its own, connects the app and shows the
// outcome with config::show_message (which also writes it to standard error). Returns at once.
void connect_ai_app(std::string id);

}  // namespace vorel::mcp_install
