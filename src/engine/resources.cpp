/*
 * Finds the resources folder from an override or the executable's place, then picks the engine and
 * web paths, preferring an active component over the shipped copy. The rules take their inputs as
 * arguments, and resources_dir() fills in the real ones.
 */
#include "engine/resources.h"

#include "platform/env.h"

namespace vorel::engine {

std::filesystem::path resolve_resources_dir(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& exe,
    const std::function<bool(const std::filesystem::path&)>& is_folder) {
  if (env_value && !env_value->empty()) return *env_value;
  std::filesystem::path folder = exe ? exe->parent_path() : std::filesystem::path();
  // A bare file name has an empty parent too, so it also ends up here.
  if (folder.empty()) folder = ".";
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
    return folder.parent_path() / "Resources";
  if (is_folder(folder / "resources")) return folder / "resources";
  // Reached only without a resources folder beside the executable: /usr/bin/vorel gives
  // /usr/lib/vorel/resources.
  if (folder.filename() == "bin") return folder.parent_path() / "lib" / "vorel" / "resources";
  return folder / "resources";
}

std::filesystem::path resources_dir() {
  return resolve_resources_dir(platform::env_var("VOREL_RESOURCES"), platform::current_exe(),
                               [](const std::filesystem::path& folder) {
                                 std::error_code ec;
                                 // The error_code form reports a failed lookup as false instead of
                                 // throwing.
                                 return std::filesystem::is_directory(folder, ec);
                               });
}

EnginePaths engine_paths(const std::filesystem::path& resources_dir,
                         const ota::store::ActiveComponents& active) {
  const std::string_view exe_name = ota::store::kEngineFileName;
  return EnginePaths{
      active.engine ? active.engine->dir / exe_name : resources_dir / exe_name,
      active.web ? active.web->dir : resources_dir / "web"};
}

}  // namespace vorel::engine
