// The component store in the data folder: components/<layer>/<version>/, each folder one
// installed engine or web interface with its meta.json. Newer engines and web interfaces
// arrive here by update; the copies in the resources folder are never written.
//
// Only the update driver's thread writes the store. Every other thread only reads it, and
// sees a component either whole or not at all, because components appear by rename.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ota/store/meta.h"

namespace vorel::ota::store {

// The engine executable's name on this platform (no suffix here).
inline constexpr std::string_view kEngineFileName = "vorel-engine";

// An installed component: its record and its folder.
struct Component {
  Meta meta;
  std::filesystem::path dir;
  bool operator==(const Component&) const = default;
};

// data folder / components / layer word.
std::filesystem::path layer_dir(const std::filesystem::path& data_dir, ComponentLayer layer);

// data folder / components / layer word / version.
std::filesystem::path component_dir(const std::filesystem::path& data_dir, ComponentLayer layer,
                                    std::string_view version);

// Where a component is written before it is renamed into place: a sibling of its folder
// named ".tmp-" + version + "-" + this process's id.
std::filesystem::path staging_dir(const std::filesystem::path& data_dir, ComponentLayer layer,
                                  std::string_view version);

// The file that proves a component folder holds its payload: the engine executable, or
// index.html for a web interface.
std::string_view payload_name(ComponentLayer layer);

// A version is used as a folder name only when it is 1 to 32 characters of ASCII letters,
// digits, ".", "-" and "+", and is not "." or ".." (which would name the layer folder or the
// store itself). It comes from a signed but remote manifest.
bool is_safe_folder_name(std::string_view version);

// True when the component folder holds a readable meta.json and its payload as a file:
// then the driver uses it as it is, whatever its status, instead of downloading it again.
bool component_installed(const std::filesystem::path& data_dir, ComponentLayer layer,
                         std::string_view version);

// Every component of the layer whose meta.json reads, ordered by folder name. Folders
// without a readable record and ".tmp-" staging folders are not components. A missing store
// gives an empty list.
std::vector<Component> list_components(const std::filesystem::path& data_dir,
                                       ComponentLayer layer);

// Rewrites the component's record with only its status changed.
// Errors: "<layer> <version> is not staged" when it has no readable record; write_meta's.
std::expected<void, std::string> set_status(const std::filesystem::path& data_dir,
                                            ComponentLayer layer, std::string_view version,
                                            Status status);

// For each layer, engine first: keeps every staged component and the three newest confirmed
// ones that are newer than the shell; removes the rest (bad ones, confirmed ones not newer
// than the shell, older confirmed ones) and every ".tmp-" folder left by an interrupted
// staging. Folders without a readable meta.json are left alone. Removal errors are ignored.
void prune_components(const std::filesystem::path& data_dir);

}  // namespace vorel::ota::store
