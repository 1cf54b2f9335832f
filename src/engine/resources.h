// Where the files shipped with the shell live: the engine, the web interface, pathkit.wasm.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ota/store/active.h"

namespace vorel::engine {

// The engine executable and the web interface folder that an engine start uses.
struct EnginePaths {
  std::filesystem::path engine_exe;
  std::filesystem::path web_dir;
  bool operator==(const EnginePaths&) const = default;
};

// The resources folder, by these rules in order:
// 1. `VOREL_RESOURCES` when set and not empty, unchanged;
// otherwise, from the folder of the running executable ("." when it is unknown):
// 2. a folder `MacOS` inside `Contents`: `Resources` beside it;
// 3. a `resources` folder inside it: that folder;
// 4. a folder named `bin`: `lib/vorel/resources` in its parent;
// 5. else `resources` inside it, whether it exists or not.
// Never fails.
std::filesystem::path resources_dir();

// The same rules as a pure function of what they look at: the variable's value (nothing
// when unset), the running executable (nothing when unknown) and a folder check.
std::filesystem::path resolve_resources_dir(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& exe,
    const std::function<bool(const std::filesystem::path&)>& is_folder);

// The engine and web interface an engine start uses: the active components of the store
// (select_active), each layer on its own, else the copies shipped in the resources folder,
// `vorel-engine` and `web`.
EnginePaths engine_paths(const std::filesystem::path& resources_dir,
                         const ota::store::ActiveComponents& active = {});

}  // namespace vorel::engine
