// Which engine and web interface run: the newest fit components of the store, else the
// copies in the resources folder. The update driver, every engine start (the shell's, the
// watchdog's, the MCP bridge's) and the hot patch all choose by these same rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ota/store/store.h"

namespace vorel::ota::store {

// For each layer, the chosen component, or nothing: the resource copy runs.
struct ActiveComponents {
  std::optional<Component> engine;
  std::optional<Component> web;
  bool operator==(const ActiveComponents&) const = default;
};

// (layer, version) pairs whose staged components may run. Outside a hot patch it is empty,
// so that only confirmed components ever run.
using AdmittedList = std::vector<std::pair<ComponentLayer, std::string>>;

// Engine: of the components that are confirmed (or staged and admitted), newer than the
// shell, whose `min` the shell meets and whose folder holds the executable as a file, the
// greatest version; between equal versions the later folder name.
// Web: the same, with `min` met by the chosen engine's version (the shell's own when the
// resource engine runs) and index.html as the file. A bad component never runs.
// Only reads the store; safe on any thread.
ActiveComponents select_active(const std::filesystem::path& data_dir,
                               const AdmittedList& admitted);

// The versions that run now, as the update policy compares them with a manifest: the shell's
// own, the active engine's and the active web interface's (the shell's own version for a
// resource copy). Uses select_active with nothing admitted.
struct InstalledVersions {
  std::string shell;
  std::string engine;
  std::string web;
  bool operator==(const InstalledVersions&) const = default;
};
InstalledVersions installed_versions(const std::filesystem::path& data_dir);

}  // namespace vorel::ota::store
