// The user's assets folder: images on the user's disk that designs show by reference, as an
// image element's src "asset:<relative path>". The folder is the `assetsFolder` of
// settings.json (an absolute path), chosen by the user in the page.
//
// A relative path is "/"-separated parts, none of them empty, "." or "..", with no leading
// "/", no NUL and no backslash, at most 1024 bytes of UTF-8, naming a png, jpg, jpeg, gif,
// webp or svg file. Whatever the path says, only a regular file whose real location
// (symbolic links followed) is inside the folder's real location, and whose bytes are an
// image of one of those kinds (whatever its name says), is ever handed out.
//
// The folder itself must be an existing folder other than "/" and outside the data folder,
// which holds the engine token and the user's designs.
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

// The assets folder of the data folder's settings.json; nothing when none is set or when
// the one set may not be used (see usable_assets_folder).
std::optional<std::filesystem::path> assets_folder(const std::filesystem::path& data_dir);

// Why `folder` may not be the assets folder of `data_dir`, in words for the user; nothing
// when it may: an absolute path of an existing folder that is not "/" and neither the data
// folder nor inside it (links followed).
std::optional<std::string> assets_folder_refusal(const std::filesystem::path& folder,
                                                 const std::filesystem::path& data_dir);

// Whether `relative` has the shape of an asset path (see above). Says nothing about whether
// such a file exists.
bool is_asset_path(std::string_view relative);

// How much of a file's start image_type_of needs to tell an image (an SVG's <svg> element may
// follow an XML declaration, comments and a doctype).
inline constexpr std::size_t kImageHeadBytes = 16384;

// The media type that the bytes begin as: image/png, image/jpeg, image/gif, image/webp or
// image/svg+xml; nothing for anything else, whatever the file's name says.
std::optional<std::string_view> image_type_of(std::string_view bytes);

struct AssetError {
  enum class Kind {
    Refused,  // not an asset path, or it leads outside the folder
    Missing,  // no such image, not an image by its bytes (or the folder cannot be read)
  };
  Kind kind;
  std::string message;
};

// The real (canonical) path of the image that `relative` names in `folder`, with the media
// type that its first bytes show.
struct AssetFile {
  std::filesystem::path path;
  std::string_view type;
};
std::expected<AssetFile, AssetError> find_asset(const std::filesystem::path& folder, std::string_view relative);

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
// links to folders, names that are not asset paths and files that are not images by their
// bytes are left out. A folder that cannot be
// read lists nothing.
std::vector<AssetEntry> list_assets(const std::filesystem::path& folder);

}  // namespace vorel::engine_program
