// Turning a verified download into a component of the store: the engine executable written
// as it is, the web archive (a zstd-compressed tar) decoded and unpacked with strict checks
// on every entry. A component is written under a ".tmp-" name and renamed into place as the
// last step, so it never carries its final name before it is complete; on failure the
// store is left as it was (a failed final rename leaves only the ".tmp-" folder, which
// prune_components removes).
//
// Runs on the update driver's thread, the only writer of the store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ota/manifest/manifest.h"

namespace vorel::ota::stage {

// The most a web archive may decode to. Data beyond it is never unpacked.
inline constexpr std::uint64_t kWebArchiveLimit = 400'000'000;

// Stages the engine executable (the decompressed bytes that fetch_layer proved) as
// components/engine/<version>/vorel-engine with its meta.json (min = minShell, staged).
// Errors: "version \"...\" is not a safe folder name", "create <T>: ...",
// "write engine: ...", "write meta: ...", "place <D>: ...".
std::expected<void, std::string> stage_engine(const std::filesystem::path& data_dir,
                                              const manifest::EngineLayer& layer,
                                              std::string_view executable);

// Stages the web archive (the bytes that fetch_layer proved) as components/web/<version>/.
// Only regular files and folders are unpacked; a link, device, FIFO, sparse or unknown
// entry fails with "the archive holds a link or a special file", a file path with a ".."
// step with "the archive reaches outside its folder". Leading roots are dropped, and an
// archive packed inside one top folder (dist/index.html) is lifted out of it. Errors also:
// the safe-name message, "create <T>: ...", "not zstd: ...", "tar: ...",
// "the web update holds no index.html", "write meta: ...", "place <D>: ...".
// `decoded_limit` is kWebArchiveLimit; tests lower it.
std::expected<void, std::string> stage_web(const std::filesystem::path& data_dir,
                                           const manifest::WebLayer& layer,
                                           std::string_view archive,
                                           std::uint64_t decoded_limit = kWebArchiveLimit);

}  // namespace vorel::ota::stage
