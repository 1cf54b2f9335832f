// The user's assets folder: images on the user's disk that designs show by reference, as an
// image element's src "asset:<relative path>". The folder is the `assetsFolder` of
// settings.json (an absolute path), chosen by the user in the page.
//
// A relative path is "/"-separated parts, none of them empty, "." or "..", with no leading
// "/", no NUL and no backslash, at most 1024 bytes of UTF-8, naming a png, jpg, jpeg, gif,
// webp or svg file. Whatever the path says, only a regular file whose real location
// (symbolic links followed) is inside the folder's real location is ever handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::engine_program {

inline constexpr std::size_t kMaxAssetPathBytes = 1024;

// The assets folder of the data folder's settings.json; nothing when none is set.
std::optional<std::filesystem::path> assets_folder(const std::filesystem::path& data_dir);

// Whether `relative` has the shape of an asset path (see above). Says nothing about whether
// such a file exists.
bool is_asset_path(std::string_view relative);

struct AssetError {
  enum class Kind {
    Refused,  // not an asset path, or it leads outside the folder
    Missing,  // no such image (or the folder itself cannot be read)
  };
  Kind kind;
  std::string message;
};

// The real (canonical) path of the image that `relative` names in `folder`.
std::expected<std::filesystem::path, AssetError> find_asset(const std::filesystem::path& folder,
                                                            std::string_view relative);

// The same with the error as text, for callers that only need the file: the renderer
// embedding "asset:" images calls
//   resolve_asset(*assets_folder(data_dir), src.substr(6))
// and reads the file it gets. `relative` is the part after "asset:"; the answer is a
// canonical path of a regular file inside the canonical `folder`, never anything else.
std::expected<std::filesystem::path, std::string> resolve_asset(const std::filesystem::path& folder,
                                                                std::string_view relative);

struct AssetEntry {
  std::string path;  // relative, "/"-separated
  std::uintmax_t size = 0;
};

// The images in `folder` and its subfolders, at most 8 levels deep, sorted by path, at most
// 2000 (of the first 100000 entries looked at). Links whose target is outside the folder,
// links to folders, and names that are not asset paths are left out. A folder that cannot be
// read lists nothing.
std::vector<AssetEntry> list_assets(const std::filesystem::path& folder);

}  // namespace vorel::engine_program
