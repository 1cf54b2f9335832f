#include "release_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"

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
  if (!vorel::platform::is_inside(real_root, file) || !fs::is_regular_file(file, ec))
    return std::unexpected(FileRefusal::NotFound);
  return file;
}

namespace {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

std::optional<std::uint64_t> decimal(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The part of a file of `size` bytes that a Range header asks for, if it asks for one part
// that the file has; a range that ends past the end is held to it.
std::optional<ByteRange> single_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  const std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  if (first_text.empty()) {  // the last N bytes
    const auto count = decimal(last_text);
    if (!count || *count == 0 || size == 0) return std::nullopt;
    const std::uint64_t length = std::min(*count, size);
    return ByteRange{size - length, length};
  }
  const auto first = decimal(first_text);
  if (!first || *first >= size) return std::nullopt;
  if (last_text.empty()) return ByteRange{*first, size - *first};
  const auto last = decimal(last_text);
  if (!last || *last < *first) return std::nullopt;
  return ByteRange{*first, std::min(*last, size - 1) - *first + 1};
}

}  // namespace

bool serve_file(const fs::path& file, const httplib::Request& request, httplib::Response& response) {
  auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (!*input || ec) return false;
  const char* type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
  response.set_header("Accept-Ranges", "bytes");
  ByteRange part{0, size};
  if (request.has_header("Range")) {
    const auto range = request.get_header_value_count("Range") == 1
                           ? single_range(request.get_header_value("Range"), size)
                           : std::nullopt;
    if (!range) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return true;
    }
    part = *range;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                             std::to_string(part.first + part.length - 1) + "/" +
                                             std::to_string(size));
  }
  if (part.length == 0) {  // an empty file: a content provider needs a byte at least
    response.set_content("", type);
    return true;
  }
  response.set_content_provider(
      static_cast<std::size_t>(part.length), type,
      [input, start = part.first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string piece(std::min<std::size_t>(length, 256 * 1024), '\0');
        input->clear();  // a short read before leaves the end-of-file flag set
        input->seekg(static_cast<std::streamoff>(start + offset));
        input->read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(input->gcount());
        // A file cut short while it is served ends the answer rather than padding it.
        return got > 0 && sink.write(piece.data(), got);
      });
  return true;
}

}  // namespace vorel::update_server
