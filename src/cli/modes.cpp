/*
 * Starts the two modes that take over the process. The desktop shell lives in a shared module that
 * is found and loaded only when run_desktop is called, so the other commands work without it; the
 * stdio bridge is called directly.
 */
#include "cli/modes.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "mcp_stdio/bridge.h"
#include "platform/dynlib.h"
#include "platform/env.h"

namespace vorel::cli {
namespace {

constexpr const char* kDesktopEntry = "vorel_desktop_main";
using DesktopEntry = int (*)();

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Beside the executable in a build or portable tree, ../lib/vorel/ in an installed one.
std::filesystem::path desktop_module_path() {
  const auto name = platform::shared_module_name("vorel-desktop");
  const auto exe = platform::current_exe();
  const auto dir = exe ? exe->parent_path() : std::filesystem::path(".");
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as "not here" instead of
  // throwing.
  if (std::filesystem::is_regular_file(dir / name, ec)) return dir / name;
  const auto installed = dir.parent_path() / "lib" / "vorel" / name;
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  // Neither place has the file; a path is returned anyway, and run_desktop reports the failed
  // load.
  return dir / name;
}

}  // namespace

int run_desktop() {
  auto entry = platform::load_symbol(desktop_module_path(), kDesktopEntry);
  if (!entry) {
    report("cannot load the desktop module: " + entry.error());
    return 1;
  }
  // The cast is unchecked: the module's symbol must be a function taking nothing and returning
  // int.
  const int status = reinterpret_cast<DesktopEntry>(*entry)();
  // Any nonzero status becomes 1, which keeps 2 for usage errors.
  return status == 0 ? 0 : 1;
}

int run_mcp_stdio() { return mcp_stdio::run_mcp_stdio(); }

}  // namespace vorel::cli
