#include "ota/swap/paths.h"

#include <algorithm>
#include <fstream>

#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vorel::ota::swap {
namespace fs = std::filesystem;

fs::path sibling_path(const fs::path& path, std::string_view tag) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") name = "vorel";
  std::error_code ec;
  const std::string t(tag);
  // A name's extension starts at its last dot, unless that dot is its first character.
  if (fs::is_directory(path, ec) || !name.has_extension())
    return parent / (name.native() + "." + t);
  return parent / (name.stem().native() + "." + t + name.extension().native());
}

void remove_path(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status))
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
}

std::optional<fs::path> writable_install_dir(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (folder.empty()) folder = ".";
  // Without the desktop module beside it the executable is in an installed tree (bin/, with
  // the module in ../lib/vorel/): those files are the package manager's, even for a user
  // who could write there, and the folder holds other programs besides.
  std::error_code missing;
  if (!fs::is_regular_file(folder / platform::shared_module_name("vorel-desktop"), missing)) return std::nullopt;
  const fs::path probe = folder / (".vorel-write-probe-" + std::to_string(platform::process_id()));
  {
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    if (!file) return std::nullopt;
  }
  std::error_code ec;
  fs::remove(probe, ec);
  return folder;
}

fs::path launcher_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return path;
  return path / kLauncherName;
}

std::expected<void, std::string> relaunch(const fs::path& install_dir) {
  platform::SpawnOptions options;
  options.program = launcher_path(install_dir);
  options.args = {"--after-update"};
  options.streams = platform::ChildStreams::Inherit;
  auto child = platform::Child::spawn(options);
  if (!child) return std::unexpected(child.error());
  return {};
}

std::vector<std::string> list_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  if (ec) return {};
  std::ranges::sort(names);
  return names;
}

std::expected<void, std::string> move_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  return {};
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace vorel::ota::swap
