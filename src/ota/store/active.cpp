/*
 * Picks what runs for each layer by filtering the store's listing on status, version, requirement
 * and payload, then keeping the greatest version left. The engine is settled first, because its
 * version is what the web interface's requirement is held against. Where no component fits, the
 * shell's own version stands in for that layer.
 */
#include "ota/store/active.h"

#include <algorithm>

#include "config/version.h"
#include "ota/manifest/version.h"

namespace vorel::ota::store {
namespace {

namespace fs = std::filesystem;

// The match is on the exact pair, so admitting engine 1.4.0 does not admit web 1.4.0.
bool may_run(const Component& component, ComponentLayer layer, const AdmittedList& admitted) {
  switch (component.meta.status) {
    case Status::Confirmed: return true;
    case Status::Bad: return false;
    case Status::Staged:
      return std::ranges::find(admitted, std::pair{layer, component.meta.version}) !=
             admitted.end();
  }
  return false;
}

bool holds_payload(const Component& component, ComponentLayer layer) {
  std::error_code ec;
  return fs::is_regular_file(component.dir / payload_name(layer), ec);
}

// `requirement_met_by` is the version that the component's `min` is held against: the
// shell's for an engine, the running engine's for a web interface.
std::optional<Component> choose(const fs::path& data_dir, ComponentLayer layer,
                                const AdmittedList& admitted,
                                std::string_view requirement_met_by) {
  std::optional<Component> best;
  for (auto& candidate : list_components(data_dir, layer)) {
    const Meta& meta = candidate.meta;
    if (!may_run(candidate, layer, admitted)) continue;
    // The older version goes first: with shell 1.2.0, a component at 1.2.0 is skipped and one at
    // 1.3.0 goes on.
    if (!manifest::is_newer(config::kShellVersion, meta.version)) continue;
    if (!manifest::at_least(requirement_met_by, meta.min)) continue;
    if (!holds_payload(candidate, layer)) continue;
    // Later in the listing wins between equal versions, so only a strictly greater
    // version already chosen keeps its place.
    if (best && manifest::is_newer(meta.version, best->meta.version)) continue;
    // `meta` refers into `candidate`, so it must not be read after this move.
    best = std::move(candidate);
  }
  return best;
}

}  // namespace

ActiveComponents select_active(const fs::path& data_dir, const AdmittedList& admitted) {
  ActiveComponents active;
  active.engine = choose(data_dir, ComponentLayer::Engine, admitted, config::kShellVersion);
  // With shell 1.0.0 and engine 1.2.0 chosen, a web interface with `min` 1.1.0 fits; with no
  // engine chosen it is held against 1.0.0 and skipped.
  const std::string engine_version =
      active.engine ? active.engine->meta.version : std::string(config::kShellVersion);
  active.web = choose(data_dir, ComponentLayer::Web, admitted, engine_version);
  return active;
}

InstalledVersions installed_versions(const fs::path& data_dir) {
  const auto active = select_active(data_dir, {});
  const std::string shell(config::kShellVersion);
  return InstalledVersions{shell, active.engine ? active.engine->meta.version : shell,
                           active.web ? active.web->meta.version : shell};
}

}  // namespace vorel::ota::store
