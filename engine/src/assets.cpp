/*
 * Checks relative image paths, turns them into real files inside one folder, and lists the images
 * such paths can name. Both directions share is_asset_path for the shape of the text and is_inside
 * for where followed links end. find_asset tests the shape before it touches the disk, then
 * resolves folder and file and compares the two. list_assets walks the tree through collect, which
 * hands one budget down the recursion, then sorts and cuts the result.
 */
#include "assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "files.h"
#include "json/read.h"
#include "platform/utf8.h"
#include "settings_file.h"

namespace vorel::engine_program {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxListed = 2000;
constexpr int kMaxLevels = 8;
// A folder chosen too high up (a home folder, "/") must not keep a listing going for
// minutes: past this many entries looked at, the listing is what was found so far.
constexpr std::size_t kMaxVisited = 100000;

// The last dot decides and case is ignored: "photo.PNG" gives "png" and passes, "a.png.txt" gives
// "txt" and fails.
bool has_image_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  // std::tolower is undefined for negative values, which bytes of a non-ASCII letter can be as
  // plain char; hence the unsigned char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kImages = {"png", "jpg", "jpeg", "gif", "webp", "svg"};
  return std::find(kImages.begin(), kImages.end(), extension) != kImages.end();
}

// `budget` is one counter for the whole walk, while `ec` belongs to the call: a directory that
// fails to read ends its own loop and the parent goes on.
void collect(const fs::path& root, const fs::path& dir, const std::string& prefix, int level,
             std::vector<AssetEntry>& found, std::size_t& budget) {
  std::error_code ec;
  fs::directory_iterator entries(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && entries != fs::directory_iterator() && budget > 0; entries.increment(ec)) {
    --budget;
    const fs::path& path = entries->path();
    const std::string name = path.filename().native();
    if (!platform::is_valid_utf8(name)) continue;  // no JSON text could name it again
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    std::error_code status_ec;
    auto status = entries->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      // The root's entries are level 1 and directories met at level 8 are not entered, so a listed
      // path has at most 8 parts.
      if (level < kMaxLevels) collect(root, path, relative, level + 1, found, budget);
      continue;
    }
    fs::path file = path;
    // symlink_status does not follow links, so a link to a directory lands here instead of in the
    // recursion and is dropped as not a regular file. Link loops therefore cannot trap the walk.
    if (fs::is_symlink(status)) {
      file = fs::canonical(path, status_ec);
      if (status_ec || !is_inside(root, file)) continue;
    }
    if (!fs::is_regular_file(file, status_ec) || !is_asset_path(relative)) continue;
    auto size = fs::file_size(file, status_ec);
    if (!status_ec) found.push_back({relative, size});
  }
}

}  // namespace

std::optional<fs::path> assets_folder(const fs::path& data_dir) {
  auto folder = read_engine_settings(data_dir).assets_folder;
  if (!folder) return std::nullopt;
  return fs::path(*folder);
}

bool is_asset_path(std::string_view relative) {
  if (relative.empty() || relative.size() > kMaxAssetPathBytes || !platform::is_valid_utf8(relative) ||
      relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
    return false;
  std::string_view rest = relative;
  while (true) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // "a/b.png" passes as "a", then "b.png". A leading, trailing or doubled slash leaves an empty
    // part and is refused.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return has_image_extension(part);
    rest.remove_prefix(slash + 1);
  }
}

std::expected<fs::path, AssetError> find_asset(const fs::path& folder, std::string_view relative) {
  using Kind = AssetError::Kind;
  if (!is_asset_path(relative))
    return std::unexpected(AssetError{Kind::Refused, "not an image path inside the assets folder: " +
                                                         json::quote(json::excerpt(relative))});
  std::error_code ec;
  // A relative folder would be resolved against the process's working directory.
  if (!folder.is_absolute()) return std::unexpected(AssetError{Kind::Missing, "no assets folder is set"});
  auto root = fs::canonical(folder, ec);
  if (ec)
    return std::unexpected(AssetError{Kind::Missing, "the assets folder " + platform::path_to_utf8(folder) +
                                                         " cannot be read: " + os_error_text(ec.value())});
  // The shape check has ruled out a leading "/", which would make the join discard root.
  auto file = fs::canonical(root / fs::path(std::string(relative)), ec);
  if (ec) return std::unexpected(AssetError{Kind::Missing, "no image " + json::quote(json::excerpt(relative))});
  if (!is_inside(root, file))
    return std::unexpected(AssetError{Kind::Refused, json::quote(json::excerpt(relative)) + " leads outside the assets folder"});
  if (!fs::is_regular_file(file, ec))
    return std::unexpected(AssetError{Kind::Missing, json::quote(json::excerpt(relative)) + " is not an image file"});
  return file;
}

std::expected<fs::path, std::string> resolve_asset(const fs::path& folder, std::string_view relative) {
  auto found = find_asset(folder, relative);
  if (!found) return std::unexpected(found.error().message);
  return *found;
}

std::vector<AssetEntry> list_assets(const fs::path& folder) {
  std::vector<AssetEntry> found;
  std::error_code ec;
  auto root = fs::canonical(folder, ec);
  if (ec || !folder.is_absolute()) return found;
  std::size_t budget = kMaxVisited;
  collect(root, root, "", 1, found, budget);
  // Sorting comes before the cut, so what stays is the first 2000 by path, not by directory order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  return found;
}

}  // namespace vorel::engine_program
