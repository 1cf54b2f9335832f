#include "platform/file_uri.h"

#include "platform/percent.h"

namespace vorel::platform {

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty()) return std::unexpected("No address for an empty path");
  if (!path.is_absolute()) return std::unexpected("No address for the relative path " + text);
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string("No address for a path holding a NUL byte"));
  std::string uri = "file://";
  // Names between the separators; repeated separators say nothing and are left out.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('/', at + 1);
    const std::string_view name = std::string_view(text).substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
    if (!name.empty() || end == std::string::npos) uri += '/' + percent_encode(name);
    at = end == std::string::npos ? text.size() : end;
  }
  return uri;
}

}  // namespace vorel::platform
