#include "designs.h"

#include "json/read.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "files.h"
#include "time_text.h"

namespace vorel::engine_program {

namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxSide = 16384;

std::expected<std::string, std::string> random_id() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("the OS random source: " + os_error_text(errno));
    }
    filled += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

std::string_view trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::expected<int, std::string> side(const Json& arguments, const char* key, int fallback) {
  if (!arguments.contains(key)) return fallback;
  const Json& value = arguments[key];
  if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > kMaxSide)
    return std::unexpected(std::string(key) + " must be a whole number from 1 to " +
                           std::to_string(kMaxSide));
  return static_cast<int>(value.get<long long>());
}

}  // namespace

bool is_valid_design_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<NewDesign, std::string> parse_new_design(const Json& arguments) {
  if (!arguments.is_object()) return std::unexpected("the arguments must be a JSON object");
  if (!arguments.contains("name") || !arguments["name"].is_string())
    return std::unexpected("name must be a string");
  NewDesign design;
  design.name = std::string(trimmed(arguments["name"].get_ref<const std::string&>()));
  if (design.name.empty() || design.name.size() > kMaxNameBytes)
    return std::unexpected("name must hold 1 to " + std::to_string(kMaxNameBytes) + " bytes");
  auto width = side(arguments, "width", design.width);
  if (!width) return std::unexpected(width.error());
  auto height = side(arguments, "height", design.height);
  if (!height) return std::unexpected(height.error());
  design.width = *width;
  design.height = *height;
  return design;
}

std::expected<std::filesystem::path, DesignError> DesignStore::file_of(std::string_view id) const {
  if (!is_valid_design_id(id))
    return std::unexpected(DesignError{DesignError::Kind::BadId,
                                       "not a design id (1 to 64 characters of a-z, 0-9 and -): " +
                                           json::quote(json::excerpt(id))});
  return folder_ / (std::string(id) + ".json");
}

std::expected<std::vector<DesignSummary>, std::string> DesignStore::list() const {
  std::error_code ec;
  std::vector<std::pair<std::string, DesignSummary>> found;  // (createdAt, summary)
  auto entries = std::filesystem::directory_iterator(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<DesignSummary>{};
  if (ec) return std::unexpected("Cannot read " + folder_.string() + ": " + os_error_text(ec.value()));
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    if (path.extension() != ".json" || !is_valid_design_id(path.stem().string())) continue;
    auto text = read_file(path);
    if (!text) continue;
    auto parsed = json::read_ordered_json(*text);
    if (!parsed || !parsed->is_object()) continue;
    const Json& design = *parsed;
    DesignSummary summary{path.stem().string(), ""};
    if (design.contains("name") && design["name"].is_string()) summary.name = design["name"];
    std::string created;
    if (design.contains("createdAt") && design["createdAt"].is_string()) created = design["createdAt"];
    found.emplace_back(created, summary);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.id) < std::tie(b.first, b.second.id);
  });
  std::vector<DesignSummary> designs;
  for (auto& [created, summary] : found) designs.push_back(std::move(summary));
  return designs;
}

std::expected<Json, std::string> DesignStore::create(const NewDesign& design) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected("Cannot create " + folder_.string() + ": " + os_error_text(ec.value()));
  auto id = random_id();
  if (!id) return std::unexpected(id.error());
  Json stored = {{"id", *id},
                 {"name", design.name},
                 {"width", design.width},
                 {"height", design.height},
                 {"createdAt", utc_now_text()},
                 {"elements", Json::array()}};
  auto written = write_file_atomically(folder_ / (*id + ".json"), stored.dump(2) + "\n");
  if (!written) return std::unexpected("Cannot save the design: " + written.error());
  return stored;
}

std::expected<Json, DesignError> DesignStore::get(std::string_view id) const {
  using Kind = DesignError::Kind;
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*file, ec))
    return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
  auto text = read_file(*file);
  if (!text) return std::unexpected(DesignError{Kind::Failed, "Cannot read the design: " + text.error()});
  auto design = json::read_ordered_json(*text);
  if (!design || !design->is_object())
    return std::unexpected(DesignError{Kind::Failed, "the design file " + file->string() + " is damaged"});
  return std::move(*design);
}

std::expected<void, DesignError> DesignStore::remove(std::string_view id) {
  using Kind = DesignError::Kind;
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  if (::unlink(file->c_str()) != 0) {
    if (errno == ENOENT)
      return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
    return std::unexpected(DesignError{Kind::Failed, "Cannot delete the design: " + os_error_text(errno)});
  }
  return {};
}

}  // namespace vorel::engine_program
