// The files of a release folder, as the update server answers requests for them.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include <httplib.h>

namespace vorel::update_server {

enum class FileRefusal {
  BadPath,   // a "." or ".." step, an empty step, a backslash or a NUL byte: 400
  NotFound,  // missing, not a regular file, or a link that leads out of the folder: 404
};

// The file under `real_root` (the folder with every link resolved) that the decoded request
// path names.
std::expected<std::filesystem::path, FileRefusal> release_file(const std::filesystem::path& real_root,
                                                               std::string_view request_path);

// Answers with the file, read in pieces as the client takes them (releases hold files of
// hundreds of megabytes); ranges are served by cpp-httplib. False when it cannot be opened.
bool serve_file(const std::filesystem::path& file, httplib::Response& response);

}  // namespace vorel::update_server
