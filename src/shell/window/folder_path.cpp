/*
 * Trims a picked path from its end, line breaks first and separators second, so that "/home/a/"
 * followed by a line feed becomes "/home/a".
 */
#include "shell/window/folder_path.h"

namespace vorel::shell {

std::optional<std::string> tidy_folder_path(std::string path) {
  while (!path.empty() && (path.back() == '\r' || path.back() == '\n')) path.pop_back();
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (path.size() > 1 && is_separator(path.back()) && path[path.size() - 2] != ':') path.pop_back();
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace vorel::shell
