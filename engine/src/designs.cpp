/*
 * Keeps each design as one JSON file named after its id, and checks what callers send before it
 * gets there. The parse functions turn request JSON into NewDesign and NewElement, which create
 * and add_element then store. Ids from outside become paths through file_of, directly or by way of
 * get. add_element and remove hold change_mutex_ because they change existing files; list and get
 * take no lock, since files are replaced by rename and so are read whole.
 */
#include "designs.h"

#include "json/read.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <tuple>

#include "files.h"
#include "outside_text.h"
#include "time_text.h"

namespace vorel::engine_program {

namespace {

// Names and authors are limited in bytes, so a letter outside ASCII uses up more than one.
constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxSide = 16384;
constexpr size_t kMaxElements = 1000;
constexpr size_t kMaxAuthorBytes = 200;
constexpr double kMaxPlace = 100000;  // how far an element may sit from the origin, and how large it may be

// Gives 32 lowercase hex digits from 16 random bytes, a form that is_valid_design_id accepts. It
// serves designs and elements alike.
std::expected<std::string, std::string> random_id() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from
    // `filled`.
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
    // High half first: the byte 0xA7 becomes "a7".
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

// Only an absent key gives the fallback; an explicit null is an error, and so is 540.0, which JSON
// parsing keeps as a floating-point number.
std::expected<int, std::string> side(const Json& arguments, const char* key, int fallback) {
  if (!arguments.contains(key)) return fallback;
  const Json& value = arguments[key];
  // An unsigned value too large for long long turns negative in the conversion and so fails the
  // lower bound.
  if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > kMaxSide)
    return std::unexpected(std::string(key) + " must be a whole number from 1 to " +
                           std::to_string(kMaxSide));
  return static_cast<int>(value.get<long long>());
}

// Whole numbers are written as such: 540, not 540.0.
Json number_json(double value) {
  // Up to 1e15 a double holds whole numbers exactly and they fit in long long, so the cast loses
  // nothing. 12.5 stays as it is.
  if (value == std::floor(value) && std::fabs(value) <= 1e15) return static_cast<long long>(value);
  return value;
}

// One optional number of an element: finite, from `low` to kMaxPlace.
std::expected<std::optional<double>, std::string> place(const Json& body, const char* key, double low) {
  // The empty optional means "not given" and is no error; add_element later picks a value for it.
  if (!body.contains(key)) return std::nullopt;
  const Json& value = body[key];
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low ||
      value.get<double>() > kMaxPlace)
    return std::unexpected(std::string(key) + " must be a number from " + number_json(low).dump() + " to " +
                           number_json(kMaxPlace).dump());
  return value.get<double>();
}

// Reads a side from a stored file, which may lack it or hold something unusable. In that case the
// default of NewDesign stands in, so that placing an element still has a size to work with.
double side_of(const Json& design, const char* key) {
  if (design.contains(key) && design[key].is_number() && design[key].get<double>() >= 1)
    return design[key].get<double>();
  // The string_view makes this a comparison of text; two plain char pointers would compare
  // addresses.
  return key == std::string_view("width") ? NewDesign{}.width : NewDesign{}.height;
}

}  // namespace

// Builds the element step by step and stops at the first error. Position and size may stay empty
// here, because their defaults depend on the design, which is not known yet.
std::expected<NewElement, std::string> parse_new_element(const Json& body) {
  if (!body.is_object()) return std::unexpected("the body must be a JSON object");
  for (const auto& [key, value] : body.items()) {
    // Unknown keys are refused, so a misspelled optional key is reported instead of silently
    // dropped. A new key must be added to this list as well as read below.
    static constexpr std::string_view known[] = {"type", "src", "x", "y", "width", "height", "author", "link"};
    if (std::find(std::begin(known), std::end(known), key) == std::end(known))
      return std::unexpected("an element has no key " + json::quote(json::excerpt(key)));
  }
  if (!body.contains("type") || body["type"] != "image") return std::unexpected("type must be \"image\"");
  NewElement element;
  // Has three outcomes: an error for a bad address, an empty optional for an absent key, or the
  // address. That lets src insist on a value while link goes without.
  auto address = [&body](const char* key) -> std::expected<std::optional<std::string>, std::string> {
    if (!body.contains(key)) return std::nullopt;
    if (!body[key].is_string() || !is_https_address(body[key].get_ref<const std::string&>()))
      return std::unexpected(std::string(key) + " must be an https address of at most " +
                             std::to_string(kMaxAddressBytes) + " bytes");
    return body[key].get<std::string>();
  };
  auto src = address("src");
  if (!src) return std::unexpected(src.error());
  if (!*src) return std::unexpected("src must be an https address");
  // The first star opens the expected, the second the optional; both were checked just above.
  element.src = std::move(**src);
  auto link = address("link");
  if (!link) return std::unexpected(link.error());
  element.link = std::move(*link);
  if (body.contains("author")) {
    if (!body["author"].is_string() || body["author"].get_ref<const std::string&>().size() > kMaxAuthorBytes)
      return std::unexpected("author must be a text of at most " + std::to_string(kMaxAuthorBytes) + " bytes");
    element.author = body["author"].get<std::string>();
  }
  // Each tuple carries a key, its lowest value and a pointer to the field to fill. Positions may
  // be negative down to -100000, while sizes start at 1.
  for (auto [key, low, target] : {std::tuple{"x", -kMaxPlace, &element.x}, std::tuple{"y", -kMaxPlace, &element.y},
                                  std::tuple{"width", 1.0, &element.width}, std::tuple{"height", 1.0, &element.height}}) {
    auto value = place(body, key, low);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  return element;
}

// Neither "/" nor "." is allowed, so an id joined to the folder cannot name a file elsewhere.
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
  // The length is tested on the trimmed name, so a name of spaces alone counts as empty. Unlike
  // parse_new_element, this function ignores keys it does not know.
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

// Turns an id from outside into a path, and refuses it before any path is built. The message
// quotes an excerpt of the id.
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
  // create makes the folder when it is first needed, so a missing folder means no designs yet, not
  // a failure.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<DesignSummary>{};
  if (ec) return std::unexpected("Cannot read " + folder_.string() + ": " + os_error_text(ec.value()));
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    // Leftover temporary files of write_file_atomically drop out here: "ab.json.tmp42-0" has the
    // extension ".tmp42-0".
    if (path.extension() != ".json" || !is_valid_design_id(path.stem().string())) continue;
    auto text = read_file(path);
    // A file that cannot be read or parsed is skipped, so that one damaged design does not hide
    // the others.
    if (!text) continue;
    auto parsed = json::read_ordered_json(*text);
    if (!parsed || !parsed->is_object()) continue;
    const Json& design = *parsed;
    // The id comes from the file name, which get and remove go by, not from the "id" inside the
    // file.
    DesignSummary summary{path.stem().string(), ""};
    if (design.contains("name") && design["name"].is_string()) summary.name = design["name"];
    std::string created;
    if (design.contains("createdAt") && design["createdAt"].is_string()) created = design["createdAt"];
    found.emplace_back(created, summary);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // createdAt is compared as text and the id settles ties, which keeps the order stable between
    // calls. Designs without a createdAt hold an empty text and come first.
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
  // No lock is taken: the file gets a freshly drawn id that no other call has been given yet.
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
  // Tested apart from reading, so that an absent design is NotFound while one that cannot be read
  // is Failed.
  if (!std::filesystem::is_regular_file(*file, ec))
    return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
  auto text = read_file(*file);
  if (!text) return std::unexpected(DesignError{Kind::Failed, "Cannot read the design: " + text.error()});
  auto design = json::read_ordered_json(*text);
  if (!design || !design->is_object())
    return std::unexpected(DesignError{Kind::Failed, "the design file " + file->string() + " is damaged"});
  // Filled in for the caller only; the file changes when add_element next saves. An "elements" of
  // the wrong type is left alone, so add_element must test for a list.
  if (!design->contains("elements")) (*design)["elements"] = Json::array();
  return std::move(*design);
}

std::expected<Json, DesignError> DesignStore::add_element(std::string_view id, const NewElement& element) {
  using Kind = DesignError::Kind;
  // Held from reading to writing. Otherwise two calls could both start from the same list, and the
  // later save would drop the other's element. get takes no lock itself, so calling it here cannot
  // deadlock.
  std::lock_guard lock(change_mutex_);
  auto design = get(id);
  if (!design) return std::unexpected(design.error());
  // A reference into `design`, so the push_back below changes the very document that is saved.
  Json& elements = (*design)["elements"];
  if (!elements.is_array())
    return std::unexpected(DesignError{Kind::Failed, "the design's elements are damaged: not a list"});
  if (elements.size() >= kMaxElements)
    return std::unexpected(DesignError{Kind::Full, "a design holds at most " + std::to_string(kMaxElements) +
                                                       " elements"});
  auto element_id = random_id();
  if (!element_id) return std::unexpected(DesignError{Kind::Failed, element_id.error()});
  const double design_width = side_of(*design, "width"), design_height = side_of(*design, "height");
  // A missing size fills the design, and a missing position centres the element. In a design 1080
  // wide, width 540 gives x = (1080 - 540) / 2 = 270, and no width gives 1080 and x = 0. An
  // element wider than the design gets a negative x: 2000 gives -460.
  const double width = element.width.value_or(design_width), height = element.height.value_or(design_height);
  Json stored = {{"id", *element_id},
                 {"type", "image"},
                 {"x", number_json(element.x.value_or((design_width - width) / 2))},
                 {"y", number_json(element.y.value_or((design_height - height) / 2))},
                 {"width", number_json(width)},
                 {"height", number_json(height)},
                 {"rotation", 0},
                 {"opacity", 1},
                 {"src", element.src}};
  // Absent values leave no key at all, instead of a null.
  if (element.author) stored["author"] = *element.author;
  if (element.link) stored["link"] = *element.link;
  elements.push_back(stored);
  // The path can be built directly because get has already passed the id through file_of.
  auto written = write_file_atomically(folder_ / (std::string(id) + ".json"), design->dump(2) + "\n");
  if (!written) return std::unexpected(DesignError{Kind::Failed, "Cannot save the design: " + written.error()});
  return stored;
}

std::expected<void, DesignError> DesignStore::remove(std::string_view id) {
  using Kind = DesignError::Kind;
  std::lock_guard lock(change_mutex_);  // else an element added meanwhile would bring the design back
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  if (::unlink(file->c_str()) != 0) {
    // unlink itself reports whether the file was there, so no earlier test is needed that another
    // process could make stale.
    if (errno == ENOENT)
      return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
    return std::unexpected(DesignError{Kind::Failed, "Cannot delete the design: " + os_error_text(errno)});
  }
  return {};
}

}  // namespace vorel::engine_program
