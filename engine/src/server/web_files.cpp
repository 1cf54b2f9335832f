/*
 * Turns a request path into a file below the web root and picks its content type. App pages lead
 * to index.html; other paths are checked first as text, segment by segment. The result is then
 * resolved on disk and must be a regular file inside the root, because a link there could point
 * elsewhere.
 */
#include "server/web_files.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/files.h"

namespace vorel::engine_program {

namespace {

// The path below the root, or nothing when a segment could step aside or upward.
std::optional<std::filesystem::path> relative_file(std::string_view path) {
  // A backslash separates folders on Windows, so `a\..\b` would pass the loop below as one
  // harmless segment. A NUL would end the name early in system calls.
  if (!path.starts_with('/') || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path relative;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    auto segment = path.substr(0, slash);
    // `/js/app.js` yields js, then app.js; `/js/` leaves an empty last segment and is refused, as
    // is a doubled slash.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    relative /= std::string(segment);
    if (slash == std::string_view::npos) return relative;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

bool is_app_page(std::string_view path) {
  constexpr std::string_view prefix = "/org/local";
  if (path == "/") return true;
  if (!path.starts_with(prefix)) return false;
  // `/org/local` and `/org/local/x` match, `/org/locale` does not. The size test comes first, so
  // the index stays in range.
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::optional<std::filesystem::path> web_file_for(const std::filesystem::path& root,
                                                  std::string_view request_path) {
  auto relative = is_app_page(request_path) ? std::optional(std::filesystem::path("index.html"))
                                            : relative_file(request_path);
  if (!relative) return std::nullopt;
  std::error_code ec;
  auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // Resolves links and fails for a missing file. Both paths must be canonical before is_inside
  // compares them.
  auto real_file = std::filesystem::canonical(real_root / *relative, ec);
  if (ec || !platform::is_inside(real_root, real_file) || !std::filesystem::is_regular_file(real_file, ec))
    return std::nullopt;
  return real_file;
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  auto extension = file.extension().string();
  // Lower case lets `.PNG` find image/png; the unsigned char keeps bytes above 127 valid for
  // tolower.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = types.find(extension);
  return found != types.end() ? found->second : "application/octet-stream";
}

}  // namespace vorel::engine_program
