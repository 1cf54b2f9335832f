/*
 * Takes an app release from download to a checked copy beside the installation, ready to be
 * swapped in. install_app_layer finds the install folder, then has the payload fetched, placed at
 * the "new" sibling and started once with a health flag. A folder installation takes the payload
 * as a zip to unpack, a single-file one as the bytes of the new file. Failures after the folder is
 * found travel up as text to one place, which logs them and tells the page.
 */
#include "ota/swap/install.h"

#include <thread>

#include "config/version.h"
#include "ota/fetch/download.h"
#include "ota/mod/log.h"
#include "ota/mod/page_text.h"
#include "ota/swap/paths.h"
#include "ota/swap/unzip.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace vorel::ota::swap {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Unpacks the zip into `new` by way of the "new-dir" sibling, so that `new` appears whole
// or not at all. An archive of one top folder gives that folder's content.
std::expected<void, std::string> unpack_into(std::string_view zip, const fs::path& install_dir,
                                             const fs::path& staged) {
  const fs::path temp = sibling_path(install_dir, "new-dir");
  // A run that was killed may have left this folder behind, and its files would mix with the new
  // ones.
  remove_path(temp);
  auto unpacked = unpack_app_archive(zip, temp);
  if (!unpacked) {
    remove_path(temp);
    return unpacked;
  }
  // An archive with just a top folder app/ holding bin and lib stages bin and lib directly; a lone
  // file or link at the top keeps `temp` itself as the root.
  const auto names = list_entry_names(temp);
  std::error_code ec;
  const bool one_folder = names.size() == 1 && fs::is_directory(fs::symlink_status(temp / names[0], ec));
  const fs::path root = one_folder ? temp / names[0] : temp;
  auto moved = move_path(root, staged);
  // Clears the emptied outer folder after a one-folder move, or the unpacked files after a failed
  // one.
  remove_path(temp);
  if (!moved) return std::unexpected("stage: " + moved.error());
  return {};
}

std::expected<void, std::string> write_single_file(std::string_view bytes, const fs::path& staged) {
  // `+=` extends the last name, where `/=` would give a path inside `staged`.
  fs::path temp = staged;
  temp += ".part";
  auto written = platform::replace_file(staged, temp, bytes);
  if (!written) return std::unexpected("write " + platform::path_to_utf8(staged) + ": " + written.error());
  std::error_code ec;
  // Adds to the bits already there. An error is not reported here; a file that cannot be executed
  // fails to spawn in the health check.
  fs::permissions(staged, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return {};
}

// Steps 3 to 7 of an install: the staged folder, or the failure text.
std::expected<fs::path, std::string> download_and_check(const InstallContext& context,
                                                        const manifest::AppLayer& layer,
                                                        const fs::path& install_dir) {
  std::error_code ec;
  const bool folder_install = fs::is_directory(install_dir, ec);
  fetch::DownloadSpec spec{layer.url, layer.sha256, layer.patches, false};
  // A patch needs the installed file as its base: only a single-file installation has one.
  std::string base_bytes;
  std::optional<fetch::InstalledBase> base;
  if (!folder_install) {
    // An unreadable file leaves `base` empty, and the fetch goes on without it.
    if (auto read = platform::read_file(install_dir); read) {
      base_bytes = std::move(*read);
      base = fetch::InstalledBase{std::string(config::kShellVersion), base_bytes};
    }
  }
  auto payload = fetch::fetch_layer(context.fetcher, spec, base, mod::log_update);
  if (!payload) return std::unexpected(payload.error());
  mod::log_update("app " + layer.version + " downloaded (" + fetch::delivery_text(payload->delivery) + ")");

  const fs::path staged = sibling_path(install_dir, "new");
  remove_path(staged);
  auto placed = folder_install ? unpack_into(payload->bytes, install_dir, staged)
                               : write_single_file(payload->bytes, staged);
  if (!placed) return std::unexpected(placed.error());
  // Tries the copy where it is staged, before anything in the installation moves, and deletes one
  // that fails.
  if (auto healthy = health_check(staged, context.health_limit); !healthy) {
    remove_path(staged);
    return std::unexpected("the new version failed its health check: " + healthy.error());
  }
  return staged;
}

}  // namespace

std::expected<void, std::string> health_check(const fs::path& folder, std::chrono::milliseconds limit) {
  platform::SpawnOptions options;
  options.program = launcher_path(folder);
  options.args = {"--ota-health"};
  options.streams = platform::ChildStreams::Null;
  auto child = platform::Child::spawn(options);
  if (!child) return std::unexpected("spawn: " + child.error());
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Asked before the deadline, so a child that finished during the last sleep is judged by its
    // exit. With a limit of 120 ms the checks fall near 0, 50, 100 and 150 ms, and a child still
    // running at the last one is timed out.
    if (auto status = child->try_wait()) {
      if (!status->signaled && status->code == 0) return {};
      return std::unexpected("exited " + status->text());
    }
    if (Clock::now() >= deadline) {
      child->kill();
      // Collects the killed child, so that it has ended before the caller deletes the files it ran
      // from.
      child->wait();
      return std::unexpected("timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<StagedApp> install_app_layer(const InstallContext& context, const manifest::Manifest& release,
                                           const manifest::AppLayer& layer) {
  context.send(mod::ui_out::Downloading{layer.version}, false);
  // Looked up before the download, so nothing is fetched when there is no folder to install into.
  auto install_dir = writable_install_dir(context.executable);
  if (!install_dir) {
    context.send(mod::ui_out::Move{layer.version}, true);
    return std::nullopt;
  }
  auto staged = download_and_check(context, layer, *install_dir);
  if (!staged) {
    // The log gets the full text, while the page gets what page_error_text makes of it.
    mod::log_update("install of " + release.version + " failed: " + staged.error());
    context.send(mod::ui_out::Failed{mod::page_error_text(staged.error())}, false);
    return std::nullopt;
  }
  if (release.critical)
    context.send(mod::ui_out::Critical{layer.version, kCriticalSeconds}, true);
  else
    context.send(mod::ui_out::Ready{layer.version}, true);
  return StagedApp{layer.version, *install_dir, *staged};
}

}  // namespace vorel::ota::swap
