// The vorel:// scheme on a freedesktop system. An installed copy has its menu entry,
// vorel.desktop in a system applications folder, which already handles the scheme: it is
// made the default when it names this executable, and nothing is written beside it. Any
// other copy (a build, a release folder) gets a hidden desktop entry of its own in the
// user's applications folder. Either is made the scheme's default handler with xdg-mime.
// The check costs one xdg-mime run per start; writing happens only when the entry or the
// default names something else (a moved or second installation).
#include "shell/links/url_protocol.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/captured_run.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vorel::shell {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "vorel-url-handler.desktop";
constexpr std::string_view kInstalledEntryName = "vorel.desktop";
constexpr std::string_view kScheme = "x-scheme-handler/vorel";
// xdg-mime is a shell script that may consult the desktop's own tools; a hung one must
// not hold up the start for long.
constexpr auto kToolLimit = 5s;

// A plain path goes into the Exec line bare: xdg-mime's own resolver (used where no known
// desktop runs) takes the first word literally, quotes and all, and would pass over the
// entry. A path with a character that the Desktop Entry rules reserve is quoted instead.
bool needs_quotes(std::string_view path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (kReserved.find(c) != std::string_view::npos || byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The executable path as the first argument of an Exec line. Inside quotes `"`, `` ` ``,
// `$` and `\` take a backslash; then the value's own escapes apply (every backslash
// doubled, control characters spelled out); a literal "%" is "%%" so it is no field code.
std::string exec_argument(std::string_view path) {
  const bool quote = needs_quotes(path);
  std::string quoted;
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return quote ? "\"" + value + "\"" : value;
}

std::string exec_line(const fs::path& exe) { return "Exec=" + exec_argument(exe.string()) + " %u"; }

std::string desktop_entry(const fs::path& exe) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=Vorel\n";
  entry += exec_line(exe) + "\n";
  entry += "Terminal=false\nNoDisplay=true\n";
  entry += "MimeType=" + std::string(kScheme) + ";\n";
  return entry;
}

// The program in the first absolute folder of PATH that holds it as an executable file.
std::optional<fs::path> find_on_path(std::string_view name) {
  auto path = platform::env_var("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A relative entry would name a program by the current folder, which is no one's choice.
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    fs::path candidate = folder / name;
    auto status = fs::status(candidate, ec);
    constexpr auto kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (!ec && fs::is_regular_file(status) && (status.permissions() & kExec) != fs::perms::none)
      return candidate;
  }
  return std::nullopt;
}

// The tool's standard output when it exits with status 0 in time; nothing when it cannot
// start, fails, or runs too long (it is then killed).
std::optional<std::string> run_tool(const fs::path& tool, std::vector<std::string> args) {
  auto run = platform::run_captured(
      {.program = tool, .args = std::move(args), .env = {}, .cwd = {}}, kToolLimit);
  if (!run || run->status.signaled || run->status.code != 0) return std::nullopt;
  return std::move(run->out);
}

bool is_default_handler(const fs::path& xdg_mime, std::string_view entry_name) {
  auto answer = run_tool(xdg_mime, {"query", "default", std::string(kScheme)});
  if (!answer) return false;
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == ' ')) answer->pop_back();
  return *answer == entry_name;
}

// Whether the installed entry that desktops find first (the earliest system folder that
// has one) runs this executable: its Exec line is the one this executable would write.
bool installed_entry_names(const fs::path& exe) {
  for (const auto& root : platform::system_data_roots()) {
    auto text = platform::read_file(root / "applications" / kInstalledEntryName);
    if (!text) continue;
    const std::string wanted = exec_line(exe);
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      if (rest.substr(0, end) == wanted) return true;
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return false;
  }
  return false;
}

}  // namespace

void register_url_protocol() {
  auto exe = platform::current_exe();
  // A desktop entry is UTF-8 text: a path that is not cannot be named in one.
  if (!exe || !platform::is_valid_utf8(exe->string())) return;
  auto data_root = platform::user_data_root();
  if (!data_root) return;

  auto xdg_mime = find_on_path("xdg-mime");
  if (installed_entry_names(*exe)) {
    if (xdg_mime && !is_default_handler(*xdg_mime, kInstalledEntryName))
      (void)run_tool(*xdg_mime, {"default", std::string(kInstalledEntryName), std::string(kScheme)});
    return;
  }

  fs::path folder = *data_root / "applications";
  fs::path entry_file = folder / kEntryName;
  std::string wanted = desktop_entry(*exe);

  bool entry_current = platform::read_file(entry_file) == wanted;
  if (entry_current && xdg_mime && is_default_handler(*xdg_mime, kEntryName)) return;

  // Each step is tried whatever became of the one before; failures leave the shell
  // running without the scheme.
  if (!entry_current) {
    (void)platform::create_dirs(folder);
    // The process id keeps two installations starting at once off each other's file.
    std::string temp_name =
        std::string(kEntryName) + "." + std::to_string(platform::process_id()) + ".tmp";
    (void)platform::replace_file(entry_file, folder / temp_name, wanted);
  }
  if (xdg_mime)
    (void)run_tool(*xdg_mime, {"default", std::string(kEntryName), std::string(kScheme)});
}

}  // namespace vorel::shell
