// Where the update server is, and the addresses under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorel::ota::fetch {

// This build's platform name in release manifests (build setting VOREL_ASSET).
std::string_view asset_name();

// The built-in update base address (build setting VOREL_UPDATE_URL_DEFAULT).
std::string_view default_update_base();

// The update base address from the value of VOREL_UPDATE_URL (nothing when unset): the
// value unchanged when it is valid UTF-8 and not only whitespace, else the built-in one;
// then every trailing "/" is removed (only slashes).
std::string resolve_update_base(const std::optional<std::string>& env_value,
                                std::string_view built_in);

// resolve_update_base with this process's VOREL_UPDATE_URL and the built-in default.
std::string update_base();

// base + "/api/update/" + asset + ".json": the signed envelope of the release manifest.
std::string manifest_url(std::string_view base, std::string_view asset);

}  // namespace vorel::ota::fetch
