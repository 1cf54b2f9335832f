// The designs of the data folder: one JSON file per design, `<id>.json` in `designs/`.
#pragma once

#include <expected>
#include <filesystem>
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

struct DesignSummary {
  std::string id;
  std::string name;
};

struct DesignError {
  enum class Kind { BadId, NotFound, Failed };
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

  std::expected<Json, DesignError> get(std::string_view id) const;
  std::expected<void, DesignError> remove(std::string_view id);

 private:
  std::expected<std::filesystem::path, DesignError> file_of(std::string_view id) const;

  std::filesystem::path folder_;
};

}  // namespace vorel::engine_program
