// Installing a new shell version beside the running one: download, unpack into the "new"
// sibling of the install folder, and a first start with --ota-health to see that it runs.
// Runs on the update driver's thread; never touches the install folder itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ota/fetch/fetcher.h"
#include "ota/manifest/manifest.h"
#include "ota/mod/update_messages.h"

namespace vorel::ota::swap {

// A new shell version unpacked beside the install folder, waiting for the restart.
struct StagedApp {
  std::string version;
  std::filesystem::path install_dir;
  std::filesystem::path staged_dir;  // the "new" sibling
  bool operator==(const StagedApp&) const = default;
};

// What an install needs from the driver.
struct InstallContext {
  const fetch::Fetcher& fetcher;
  std::filesystem::path executable;  // the running shell's
  // Sends an update state to the page; `record` makes it the one a reloaded page gets.
  std::function<void(const mod::UiOut&, bool record)> send;
  std::chrono::milliseconds health_limit = std::chrono::seconds(20);
};

// Runs the launcher of `folder` with --ota-health, its streams on the null device, and
// waits up to `limit`. Errors: "spawn: ...", "timed out" (it was killed), "exited " + the
// exit status text.
std::expected<void, std::string> health_check(const std::filesystem::path& folder,
                                              std::chrono::milliseconds limit);

// Installs the manifest's app layer. Sends "downloading", then "move" when the install
// folder is not writable (nothing is downloaded), "ready" or "critical" (60 s) when the new
// version is staged, "failed" after logging "install of <version> failed: <why>".
// The staged version, or nothing.
std::optional<StagedApp> install_app_layer(const InstallContext& context, const manifest::Manifest& release,
                                           const manifest::AppLayer& layer);

// How long a critical release counts down before the restart.
inline constexpr uint64_t kCriticalSeconds = 60;

}  // namespace vorel::ota::swap
