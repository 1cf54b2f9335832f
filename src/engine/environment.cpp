/*
 * Builds the variable list for an engine launch out of a fixed table and one process-wide extra
 * list. The extra list sits behind a mutex and is handed out as a copy, so no caller keeps a
 * reference into it after the lock is gone. launch_environment takes that copy at each call, so a
 * list set later reaches only the launches built after it.
 */
#include "engine/environment.h"

#include <mutex>

#include "config/version.h"
#include "platform/env.h"

namespace vorel::engine {
namespace {

std::mutex list_mutex;
// Kept apart from the list, so that setting an empty list also uses up the one allowed call.
bool list_set = false;
EnvironmentList list_value;

}  // namespace

bool set_engine_environment(EnvironmentList list) {
  std::lock_guard lock(list_mutex);
  if (list_set) return false;
  list_value = std::move(list);
  list_set = true;
  return true;
}

EnvironmentList engine_environment() {
  std::lock_guard lock(list_mutex);
  return list_value;
}

EnvironmentList launch_environment(const std::filesystem::path& data_dir,
                                   const std::filesystem::path& resources_dir,
                                   const EnginePaths& paths, uint16_t port,
                                   std::string_view token) {
  auto exe = platform::current_exe();
  // The engine runs in the data folder: a relative path given here would name another place
  // from there, so every folder goes over as an absolute path.
  auto absolute = [](const std::filesystem::path& p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    // A path that cannot be made absolute goes over as given instead of failing the launch.
    return (ec ? p : a).string();
  };
  EnvironmentList env{
      {"VOREL_PROFILE", "desktop"},
      {"PORT", std::to_string(port)},
      {"VOREL_DATA", absolute(data_dir)},
      {"VOREL_MCP_TOKEN", std::string(token)},
      {"VOREL_WEB_DIST", absolute(paths.web_dir)},
      {"VOREL_PATHKIT", absolute(resources_dir / "pathkit.wasm")},
      {"VOREL_RESOURCES", absolute(resources_dir)},
      {"VOREL_APP_VERSION", std::string(config::kShellVersion)},
      {"VOREL_SHELL_EXE", exe ? exe->string() : std::string()},
  };
  // Names are not merged: a PORT in the extra list leaves two PORT pairs, the table's first.
  for (auto& pair : engine_environment()) env.push_back(std::move(pair));
  return env;
}

}  // namespace vorel::engine
