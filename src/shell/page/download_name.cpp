/*
 * Finds a free name for a download by offering candidates to a reserver until one is taken. The
 * name is joined to the folder as it stands, so separators must have been replaced beforehand.
 */
#include "shell/page/download_name.h"

namespace vorel::shell {

std::string download_file_name(std::string_view suggested) {
  if (suggested.empty()) return "download";
  std::string name(suggested);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name;
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // "archive.tar.gz" splits into "archive.tar" and ".gz", while ".profile" stays whole. Without
  // its own test, ".." would split into two single dots.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_name(std::string_view name, unsigned number) {
  auto [stem, extension] = split_extension(name);
  return stem + " (" + std::to_string(number) + ")" + extension;
}

std::expected<std::filesystem::path, std::string> reserve_download_path(
    const std::filesystem::path& folder, std::string_view name, const NameReserver& reserve) {
  // There is no upper limit: the walk ends only when the reserver takes a name or reports an
  // error.
  for (unsigned number = 1;; ++number) {
    auto candidate = folder / (number == 1 ? std::string(name) : numbered_name(name, number));
    auto taken = reserve(candidate);
    if (!taken) return std::unexpected("Cannot create " + candidate.string() + ": " + taken.error());
    if (*taken) return candidate;
  }
}

}  // namespace vorel::shell
