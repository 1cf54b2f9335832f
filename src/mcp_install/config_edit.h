// Reading an AI app's configuration file, telling whether the bridge entry `vorel` is in
// it, making the file's new text with the entry added or removed, and replacing the file.
// These files belong to their users: JSON files keep every key in its order (written back
// two-space indented); TOML files are edited in place, so every comment, blank line and
// key outside the entry stays byte for byte; a JSON file with comments is never rewritten.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_install/catalogue.h"

namespace vorel::mcp_install {

enum class EntryState { NoEntry, OurEntry, OtherEntry };

// What the entry must name for the bridge to reach this Vorel's designs.
// An executable text alone means the default data folder.
struct EntryTarget {
  EntryTarget(std::string_view executable) : exe(executable) {}  // NOLINT: implicit on purpose
  EntryTarget(const std::string& executable) : exe(executable) {}  // NOLINT: implicit on purpose
  EntryTarget(const char* executable) : exe(executable) {}         // NOLINT: implicit on purpose
  EntryTarget(std::string_view executable, std::string_view folder, bool default_folder)
      : exe(executable), data_dir(folder), default_data_dir(default_folder) {}

  std::string_view exe;  // the executable text: the path that the entry's command names
  // The data folder, absolute. Some apps start their servers with a reduced environment that
  // drops VOREL_HOME and XDG_DATA_HOME, so a folder the bridge would not find by itself is
  // written into the entry's environment as VOREL_HOME; the default one is not.
  std::string_view data_dir;
  bool default_data_dir = true;
};

// Whether an entry whose environment sets VOREL_HOME to `vorel_home` (none when it sets none,
// or sets it empty, which the bridge ignores) leads to the target's data folder. Folders are
// compared as paths: "/data/" and "/data/./" name "/data".
bool leads_to_data_dir(const EntryTarget& target, std::optional<std::string_view> vorel_home);

// Why a file's text cannot be edited.
struct ConfigError {
  std::string message;
  bool has_comments = false;  // a JSON file that fails to parse and holds comments
  bool operator==(const ConfigError&) const = default;
};

// The text shown for an error of the file at `config`:
// "Can't edit <name> safely (it has comments). Copy the entry and paste it in." or
// "Can't read <name>: <message>", <name> being the file's last path component.
std::string error_text(const ConfigError& error, const std::filesystem::path& config);

// The file's bytes. A missing file gives the empty text; anything else that stops the
// read, including content that is not UTF-8 and a link that leads nowhere, gives
// "Can't read <name>: <cause>".
std::expected<std::string, std::string> read_config_text(const std::filesystem::path& config);

// OpenCode reads its files as JSON with comments and trailing commas, and so do these
// functions for the OpenCode style; such a file is still never rewritten: add_entry and
// remove_entry give the error of reading it as plain JSON unless nothing is to change.
//
// An entry is ours when its command and arguments start this bridge and it leads to the
// target's data folder: its VOREL_HOME names that folder, or it has none and the folder is
// the default one.
std::expected<EntryState, ConfigError> check_entry(ConfigStyle style, std::string_view text,
                                                   const EntryTarget& target);

// check_entry for a status report: a file without our entry and without a place where
// add_entry could put it (`mcpServers` not an object, an inline `mcp_servers`) gives the
// error that add_entry would give. Reads the text once and makes no new text.
std::expected<EntryState, ConfigError> check_entry_with_room(ConfigStyle style,
                                                             std::string_view text,
                                                             const EntryTarget& target);

// The new text with the entry present and pointing at the target. The text itself when the
// entry already matches. An entry that points elsewhere is repaired in place; other
// variables of its environment stay.
std::expected<std::string, ConfigError> add_entry(ConfigStyle style, std::string_view text,
                                                  const EntryTarget& target);

// The new text without the entry; the text itself when there is none.
std::expected<std::string, ConfigError> remove_entry(ConfigStyle style, std::string_view text);

// What a fresh file would hold with only the entry in it, for the user to paste by hand.
// `text` is the current file, possibly unreadable; it only picks OpenCode's layout.
std::string entry_snippet(ConfigStyle style, std::string_view text, const EntryTarget& target);

// Replaces the file with `new_text` unless it equals `old_text`. Creates missing folders;
// before the first change of an existing file keeps a copy of it as <file>.vorel-bak,
// which is never replaced afterwards; writes <file>.vorel-tmp<pid> with the file's
// permissions and renames it over the file. A file that is a symbolic link is written at
// the end of its chain of links (the temporary file beside it) and the link stays; the
// backup is still <file>.vorel-bak, a copy of what the link led to. A link that leads
// nowhere or round in a loop is refused. On any failure the file is as it was and the
// error is "Can't write <name>: <cause>".
std::expected<void, std::string> write_config(const std::filesystem::path& config,
                                              std::string_view old_text,
                                              std::string_view new_text);

}  // namespace vorel::mcp_install
