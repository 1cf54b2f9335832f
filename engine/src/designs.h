// The designs of the data folder: one JSON file per design, `<id>.json` in `designs/`.
//
// A design holds an ordered `elements` array, bottom first. Every element has `id`, `type`,
// `x`, `y`, `width`, `height`, `rotation` (degrees) and `opacity` (0 to 1); an image also
// `src`, and a stock photo its `author` and `link`. A file written before designs had
// elements reads as having none.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace vorel::engine_program {

// An id is 1 to 64 characters of a-z, 0-9 and "-": it becomes a file name, so nothing that
// could climb out of the folder or name another file gets through.
bool is_valid_design_id(std::string_view id);

struct NewDesign {
  std::string name;
  int width = 1080;
  int height = 1080;
};

// Reads {name, width?, height?} as given by a caller (a tool call or the page). The name is
// trimmed and must hold 1 to 200 bytes; width and height are whole numbers of 1 to 16384.
std::expected<NewDesign, std::string> parse_new_design(const Json& arguments);

// An image to place: {type: "image", src, x?, y?, width?, height?, author?, link?} and no
// other key. src and link are https addresses (see is_https_address), author at most 200
// bytes, x and y finite numbers within ±100000, width and height from 1 to 100000.
struct NewElement {
  std::string src;
  std::optional<double> x, y, width, height;
  std::optional<std::string> author, link;
};
std::expected<NewElement, std::string> parse_new_element(const Json& body);

struct DesignSummary {
  std::string id;
  std::string name;
};

struct DesignError {
  enum class Kind { BadId, NotFound, Full, Failed };
  Kind kind;
  std::string message;
};

class DesignStore {
 public:
  explicit DesignStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Every readable design, oldest first. A missing folder is an empty list; a file that is
  // not a design is skipped.
  std::expected<std::vector<DesignSummary>, std::string> list() const;

  // Makes a design with a fresh random id and returns it as stored.
  std::expected<Json, std::string> create(const NewDesign& design);

  // The design as stored, with an empty `elements` array when the file has none.
  std::expected<Json, DesignError> get(std::string_view id) const;
  std::expected<void, DesignError> remove(std::string_view id);

  // Puts the element on top of the design and returns it as stored. A missing width or
  // height is the design's own, a missing x or y centres the element on the design: an
  // image of unknown shape is shown whole, fitted and centred, in that box. A design holds
  // at most 1000 elements (Kind::Full beyond).
  std::expected<Json, DesignError> add_element(std::string_view id, const NewElement& element);

 private:
  std::expected<std::filesystem::path, DesignError> file_of(std::string_view id) const;

  std::filesystem::path folder_;
  // Changes of one design are read, changed and written whole: two at once must not each
  // write the file without the other's element.
  std::mutex change_mutex_;
};

}  // namespace vorel::engine_program
