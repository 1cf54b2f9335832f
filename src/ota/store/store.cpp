/*
 * Maps layers and versions to folders, and lists, marks and prunes what lies in them. There is no
 * index: each listing reads the directory and its records afresh, so a folder counts as a
 * component by its name and a readable meta.json. Pruning works on that same listing, then goes
 * over the raw directory for the staging folders that the listing leaves out. Errors while listing
 * or removing pass quietly, while set_status reports its own.
 */
#include "ota/store/store.h"

#include <algorithm>

#include "config/version.h"
#include "ota/manifest/version.h"
#include "platform/env.h"

namespace vorel::ota::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".tmp-";

bool is_staging_name(const fs::path& name) {
  return name.string().starts_with(kStagingPrefix);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Ascending by version; a version that does not parse sorts below every one that does (it
// is never kept as confirmed anyway, so only its place among equals matters).
bool version_less(const Component& a, const Component& b) {
  const auto left = manifest::parse_version(a.meta.version);
  const auto right = manifest::parse_version(b.meta.version);
  // Two versions that do not parse must count as equal, or the sort would lack a strict order: "x"
  // is less than "1.0.0", the reverse is false, and "x" and "y" are not less either way.
  if (!left || !right) return !left && right;
  return manifest::is_newer(a.meta.version, b.meta.version);
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void prune_layer(const fs::path& data_dir, ComponentLayer layer) {
  auto components = list_components(data_dir, layer);
  std::stable_sort(components.begin(), components.end(), version_less);
  int confirmed_kept = 0;
  // Walks from the back so that the newest confirmed ones take the three places: with shell 1.0.0
  // and confirmed 1.1.0, 1.2.0, 1.3.0, 1.4.0 and 1.5.0, it keeps 1.5.0, 1.4.0 and 1.3.0 and
  // removes the other two.
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    const Meta& meta = it->meta;
    // Skipped before the count, so a staged component takes none of the three places.
    if (meta.status == Status::Staged) continue;
    if (meta.status == Status::Confirmed && confirmed_kept < 3 &&
        manifest::is_newer(config::kShellVersion, meta.version)) {
      ++confirmed_kept;
      continue;
    }
    remove_tree(it->dir);
  }

  std::error_code ec;
  // Matches staging folders of any process id, this process's own included, so pruning must not
  // run while a component is being staged.
  for (fs::directory_iterator entry(layer_dir(data_dir, layer), ec), end; !ec && entry != end;
       entry.increment(ec))
    if (is_staging_name(entry->path().filename())) remove_tree(entry->path());
}

}  // namespace

fs::path layer_dir(const fs::path& data_dir, ComponentLayer layer) {
  return data_dir / "components" / layer_word(layer);
}

fs::path component_dir(const fs::path& data_dir, ComponentLayer layer, std::string_view version) {
  return layer_dir(data_dir, layer) / version;
}

// Version 1.4.0 in process 812 gives ".tmp-1.4.0-812"; the id keeps two processes from writing
// into one folder.
fs::path staging_dir(const fs::path& data_dir, ComponentLayer layer, std::string_view version) {
  return layer_dir(data_dir, layer) / (std::string(kStagingPrefix) + std::string(version) + "-" +
                                       std::to_string(platform::process_id()));
}

std::string_view payload_name(ComponentLayer layer) {
  return layer == ComponentLayer::Engine ? kEngineFileName : "index.html";
}

bool is_safe_folder_name(std::string_view version) {
  if (version.empty() || version.size() > 32) return false;
  if (version == "." || version == "..") return false;
  // No path separator is in the set, so a name that passes stays a single path element.
  return std::ranges::all_of(version, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '+';
  });
}

bool component_installed(const fs::path& data_dir, ComponentLayer layer,
                         std::string_view version) {
  const auto dir = component_dir(data_dir, layer, version);
  return read_meta(dir).has_value() && is_file(dir / payload_name(layer));
}

std::vector<Component> list_components(const fs::path& data_dir, ComponentLayer layer) {
  std::vector<Component> components;
  std::error_code ec;
  for (fs::directory_iterator entry(layer_dir(data_dir, layer), ec), end; !ec && entry != end;
       entry.increment(ec)) {
    // A staging folder may already hold a record while it waits for its rename; it is not
    // a component until it carries its final name.
    if (is_staging_name(entry->path().filename())) continue;
    if (auto meta = read_meta(entry->path()))
      components.push_back(Component{std::move(*meta), entry->path()});
  }
  // Directory order is unspecified; sorting makes the choice between equal versions in
  // select_active repeatable.
  std::ranges::sort(components, {}, [](const Component& c) { return c.dir.filename(); });
  return components;
}

std::expected<void, std::string> set_status(const fs::path& data_dir, ComponentLayer layer,
                                            std::string_view version, Status status) {
  const auto dir = component_dir(data_dir, layer, version);
  // Reading and writing are two steps, so a second writer in between would have its change
  // overwritten.
  auto meta = read_meta(dir);
  if (!meta)
    return std::unexpected(std::string(layer_word(layer)) + " " + std::string(version) +
                           " is not staged");
  meta->status = status;
  return write_meta(dir, *meta);
}

void prune_components(const fs::path& data_dir) {
  prune_layer(data_dir, ComponentLayer::Engine);
  prune_layer(data_dir, ComponentLayer::Web);
}

}  // namespace vorel::ota::store
