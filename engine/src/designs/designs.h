// The designs of the data folder: one JSON file per design, `<id>.json` in `designs/`.
//
// A stored design (schema 2):
//   {"schema": 2, "id", "name", "width", "height", "background", "createdAt", "modifiedAt",
//    "version", "elements": [...bottom first, see design_elements.h]}
// `version` counts accepted change batches; every element has its own `version`, counting
// its updates. A file without `schema` was written before designs had shapes, colours and
// versions (images only): it reads as schema 2 with the defaults, and is written as schema 2
// when it is next changed. A file of a newer schema, or one that is not a design, is
// reported and never written over by a change (deleting it is still allowed).
//
// Every read checks the whole file against the rules of design_elements.h, so what get()
// returns is safe to draw. Every write goes through a temporary file and a rename, and one
// change at a time is made to the store.
//
// A design's file holds at most kMaxDesignBytes (design_elements.h). A change, a copy or a
// new design whose file would be larger is refused with Kind::TooLarge before anything is
// written or sent to a view. The check is made on the text about to be written, so it costs
// no second serialisation; a batch that surely passes the cap (least_bytes_added, measured
// against the file's size) is refused before the design is even read. A file that is larger
// already (written before there was a cap) opens as usual, and a change that makes it
// smaller is taken.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "designs/design_events.h"
#include "designs/design_ops.h"
#include "designs/media_store.h"
#include "designs/trash.h"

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

// An image to place from the Photos panel: {type: "image", src, x?, y?, width?, height?,
// author?, link?} and no other key. src and link are https addresses (see
// is_https_address), author at most 200 bytes, x and y finite numbers within ±100000, width
// and height from 1 to 100000.
struct NewElement {
  std::string src;
  std::optional<double> x, y, width, height;
  std::optional<std::string> author, link;
};
std::expected<NewElement, std::string> parse_new_element(const Json& body);

// One entry of the library: a design's key facts, or why its file cannot be opened.
struct DesignSummary {
  std::string id;
  std::string name;
  int width = 0, height = 0;
  std::string created_at, modified_at;
  long long version = 0;
  std::optional<std::string> error;  // set for a file that cannot be opened; the rest is empty then
};
// {"id","name","width","height","modifiedAt","version"}, or {"id","error"}.
Json summary_json(const DesignSummary& summary);

// {"id","name","deletedAt"}, or {"id","deletedAt","error"}.
Json trashed_json(const TrashedDesign& trashed);

class DesignStore {
 public:
  // The trash is `trash/` beside the designs' folder unless named; the media store is
  // `media/` beside it.
  explicit DesignStore(std::filesystem::path folder, std::optional<std::filesystem::path> trash = std::nullopt)
      : folder_(std::move(folder)),
        trash_(trash ? std::move(*trash) : folder_.parent_path() / "trash"),
        media_(folder_.parent_path() / "media") {}

  // Every design, oldest first, then the files that cannot be opened, by id. A missing
  // folder is an empty list.
  std::expected<std::vector<DesignSummary>, std::string> list() const;

  // Makes a design with a fresh random id and returns it as stored.
  std::expected<Json, std::string> create(const NewDesign& design);

  // The design as stored (schema 2). Kind::Corrupt for a file that is not a design,
  // Kind::Newer for one of a newer schema.
  std::expected<Json, DesignError> get(std::string_view id) const;
  // Moves the file to the trash whatever it holds (trash.h); the design's live views get
  // `deleted` and end. An older entry of the same id in the trash is replaced.
  std::expected<void, DesignError> remove(std::string_view id);

  // The trash, last deleted first. A missing folder is an empty trash.
  std::expected<std::vector<TrashedDesign>, std::string> list_trash() const;
  // Puts the design back as it was, byte for byte, and tells the watchers it was created.
  // Kind::Conflict when a design of that id exists again: nothing is moved then.
  std::expected<TrashedDesign, DesignError> restore(std::string_view id);
  // Removes the design from the trash for good, then the media copies that no design uses
  // any more (sweep_media).
  std::expected<void, DesignError> remove_from_trash(std::string_view id);
  // Removes for good what was deleted more than kTrashKeep before `now_ms`, then, when any
  // went, sweeps the media store; returns how many designs went.
  std::expected<std::size_t, std::string> empty_expired_trash(std::int64_t now_ms);

  // The images that designs place (media_store.h).
  MediaStore& media() { return media_; }
  // Removes the media copies that no file in designs/ or the trash names (past their grace),
  // and what killed writers left; returns how many copies went.
  std::expected<std::size_t, std::string> sweep_media();

  // Applies a change batch (design_ops.h), saves the design and tells its live views.
  // Returns {"version", "elements"}.
  std::expected<Json, DesignError> change(std::string_view id, const ChangeBatch& batch);

  // A copy of the design under a fresh id, named "<name> copy", at version 1.
  std::expected<Json, DesignError> duplicate(std::string_view id);

  // Puts an image from the Photos panel on top of the design, through the same change path
  // (client "photos"), and returns it as stored. A missing width or height is the design's
  // own, a missing x or y centres the element on the design: an image of unknown shape is
  // shown whole, fitted and centred, in that box.
  std::expected<Json, DesignError> add_element(std::string_view id, const NewElement& element);

  // The design as it stands and a view that gets every change after it. Kind::Busy when
  // too many views are open.
  std::expected<std::pair<Json, std::shared_ptr<DesignView>>, DesignError> open_view(std::string_view id);

  DesignEvents& events() { return events_; }

 private:
  std::expected<std::filesystem::path, DesignError> file_of(std::string_view id) const;
  std::expected<Json, DesignError> read(const std::filesystem::path& file, std::string_view id) const;
  std::expected<void, DesignError> save(std::string_view id, const Json& design);
  std::expected<Json, DesignError> change_locked(std::string_view id, const ChangeBatch& batch);
  // The trash's entries of `id`, last deleted first (more than one only after a kill).
  std::expected<std::vector<std::pair<std::filesystem::path, std::int64_t>>, std::string> trash_entries(
      std::optional<std::string_view> id) const;
  // sweep_media with change_mutex_ held: no design is moved, made or changed meanwhile.
  std::expected<std::size_t, std::string> sweep_media_locked();

  std::filesystem::path folder_;
  std::filesystem::path trash_;
  // Changes are read, applied and written whole: two at once must not each write the file
  // without the other's change, and a view must not open between a write and its event.
  std::mutex change_mutex_;
  DesignEvents events_;
  MediaStore media_;
};

}  // namespace vorel::engine_program
