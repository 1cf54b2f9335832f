#include "settings/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "json/read.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"
#include "settings/settings_file.h"

namespace vorel::engine_program {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxListed = 2000;
constexpr int kMaxLevels = 8;
// A folder chosen too high up (a home folder, "/") must not keep a listing going for
// minutes: past this many entries looked at, the listing is what was found so far.
constexpr std::size_t kMaxVisited = 100000;

bool has_image_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kImages = {"png", "jpg", "jpeg", "gif", "webp", "svg"};
  return std::find(kImages.begin(), kImages.end(), extension) != kImages.end();
}

// The media type that the file's first bytes show, read without blocking (a FIFO or device
// put in its place since it was looked at is refused by read_regular_file_head).
std::optional<std::string_view> image_type_of_file(const fs::path& file) {
  // A listing looks at every image of a folder: a photo's first bytes tell it, and only a
  // text that may be an SVG is read further.
  auto head = platform::read_regular_file_head(file, 64);
  if (!head) return std::nullopt;
  if (auto type = image_type_of(*head); type && *type != "image/svg+xml") return type;
  if (head->size() < 64) return image_type_of(*head);
  head = platform::read_regular_file_head(file, kImageHeadBytes);
  return head ? image_type_of(*head) : std::nullopt;
}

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
      if (level < kMaxLevels) collect(root, path, relative, level + 1, found, budget);
      continue;
    }
    fs::path file = path;
    if (fs::is_symlink(status)) {
      file = fs::canonical(path, status_ec);
      if (status_ec || !platform::is_inside(root, file)) continue;
    }
    if (!fs::is_regular_file(file, status_ec) || !is_asset_path(relative) || !image_type_of_file(file)) continue;
    auto size = fs::file_size(file, status_ec);
    if (!status_ec) found.push_back({relative, size});
  }
}

}  // namespace

std::optional<std::string_view> image_type_of(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  // SVG is text: markup, possibly after a byte-order mark and white space, with an <svg>
  // element near the start (after the XML declaration, comments, a doctype).
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  if (text.starts_with("<") && text.substr(0, 4096).find("<svg") != std::string_view::npos) return "image/svg+xml";
  return std::nullopt;
}

std::optional<fs::path> assets_folder(const fs::path& data_dir) {
  auto folder = read_engine_settings(data_dir).assets_folder;
  // A folder written before these rules, or by hand, is not used either.
  if (!folder || assets_folder_refusal(*folder, data_dir)) return std::nullopt;
  return fs::path(*folder);
}

std::optional<std::string> assets_folder_refusal(const fs::path& folder, const fs::path& data_dir) {
  const std::string rule = "The assets folder must be an existing folder of your images, not " +
                           json::quote(json::excerpt(platform::path_to_utf8(folder)));
  std::error_code ec;
  if (!folder.is_absolute()) return rule + ": it is not an absolute path.";
  const auto real = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(real, ec)) return rule + ": it is not a folder that can be read.";
  if (real == real.root_path()) return rule + ": the whole disk cannot be the assets folder.";
  // The data folder may not exist yet; then nothing can lie inside it.
  const auto data = fs::weakly_canonical(data_dir, ec);
  if (!ec && (real == data || platform::is_inside(data, real)))
    return rule + ": it is Vorel's own data folder, which holds your settings and designs.";
  return std::nullopt;
}

bool is_asset_path(std::string_view relative) {
  if (relative.empty() || relative.size() > kMaxAssetPathBytes || !platform::is_valid_utf8(relative) ||
      relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
    return false;
  std::string_view rest = relative;
  while (true) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return has_image_extension(part);
    rest.remove_prefix(slash + 1);
  }
}

std::expected<AssetFile, AssetError> find_asset(const fs::path& folder, std::string_view relative) {
  using Kind = AssetError::Kind;
  if (!is_asset_path(relative))
    return std::unexpected(AssetError{Kind::Refused, "not an image path inside the assets folder: " +
                                                         json::quote(json::excerpt(relative))});
  std::error_code ec;
  if (!folder.is_absolute()) return std::unexpected(AssetError{Kind::Missing, "no assets folder is set"});
  auto root = fs::canonical(folder, ec);
  if (ec)
    return std::unexpected(AssetError{Kind::Missing, "the assets folder " + platform::path_to_utf8(folder) +
                                                         " cannot be read: " + platform::os_error_text(ec.value())});
  auto file = fs::canonical(root / fs::path(std::string(relative)), ec);
  if (ec) return std::unexpected(AssetError{Kind::Missing, "no image " + json::quote(json::excerpt(relative))});
  if (!platform::is_inside(root, file))
    return std::unexpected(AssetError{Kind::Refused, json::quote(json::excerpt(relative)) + " leads outside the assets folder"});
  auto type = fs::is_regular_file(file, ec) ? image_type_of_file(file) : std::nullopt;
  if (!type)
    return std::unexpected(AssetError{Kind::Missing, json::quote(json::excerpt(relative)) + " is not an image file"});
  return AssetFile{file, *type};
}

std::expected<fs::path, std::string> resolve_asset(const fs::path& folder, std::string_view relative) {
  auto found = find_asset(folder, relative);
  if (!found) return std::unexpected(found.error().message);
  return found->path;
}

std::vector<AssetEntry> list_assets(const fs::path& folder) {
  std::vector<AssetEntry> found;
  std::error_code ec;
  auto root = fs::canonical(folder, ec);
  if (ec || !folder.is_absolute()) return found;
  std::size_t budget = kMaxVisited;
  collect(root, root, "", 1, found, budget);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  return found;
}

}  // namespace vorel::engine_program
