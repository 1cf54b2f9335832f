#include "release_files.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace vorel::update_server {

namespace fs = std::filesystem;

std::expected<fs::path, FileRefusal> release_file(const fs::path& real_root,
                                                  std::string_view request_path) {
  if (!request_path.starts_with('/') || request_path.find_first_of(std::string_view("\\\0", 2)) !=
                                            std::string_view::npos)
    return std::unexpected(FileRefusal::BadPath);
  fs::path relative;
  for (std::string_view rest = request_path.substr(1);;) {
    const auto slash = rest.find('/');
    const auto step = rest.substr(0, slash);
    if (step.empty() || step == "." || step == "..") return std::unexpected(FileRefusal::BadPath);
    relative /= fs::path(std::string(step));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Links inside the folder are followed, but only to places that are still inside it.
  std::error_code ec;
  const fs::path file = fs::canonical(real_root / relative, ec);
  if (ec) return std::unexpected(FileRefusal::NotFound);
  const auto [root_end, file_rest] =
      std::mismatch(real_root.begin(), real_root.end(), file.begin(), file.end());
  if (root_end != real_root.end() || file_rest == file.end() || !fs::is_regular_file(file, ec))
    return std::unexpected(FileRefusal::NotFound);
  return file;
}

bool serve_file(const fs::path& file, httplib::Response& response) {
  auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!*input || ec) return false;
  const char* type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
  response.set_content_provider(
      static_cast<std::size_t>(size), type,
      [input](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string piece(std::min<std::size_t>(length, 256 * 1024), '\0');
        input->clear();  // a short read before leaves the end-of-file flag set
        input->seekg(static_cast<std::streamoff>(offset));
        input->read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(input->gcount());
        // A file cut short while it is served ends the answer rather than padding it.
        return got > 0 && sink.write(piece.data(), got);
      });
  return true;
}

}  // namespace vorel::update_server
