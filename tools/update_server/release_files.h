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
// hundreds of megabytes). One range (Range: bytes=A-B, A- or -N, as shells resume with) is
// answered with 206 and that part; several ranges, or one that starts past the end, with 416.
// cpp-httplib must not apply the request's ranges itself (its `ranges` left empty): it sends
// several ranges as as many slices of the file, however much they overlap, and gives a range
// that ends past the file a length the file does not have. False when it cannot be opened.
bool serve_file(const std::filesystem::path& file, const httplib::Request& request,
                httplib::Response& response);

}  // namespace vorel::update_server
