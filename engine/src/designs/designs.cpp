/*
 * Keeps designs as JSON files, one per id in a folder, with a second folder as their trash. A
 * change turns the id into a path, reads and checks the whole file, edits the JSON in memory,
 * saves it and then tells events_. Methods that change, move or delete an existing design hold
 * change_mutex_ throughout, and those ending in _locked expect their caller to hold it. create and
 * duplicate write under a new id without the lock; get, list and list_trash read without it. When
 * designs leave the trash for good, media copies that no file in either folder names are swept.
 */
#include "designs/designs.h"

#include "json/read.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <unordered_set>

#include "common/request_bytes.h"
#include "designs/design_elements.h"
#include "designs/groups.h"
#include "designs/outside_text.h"
#include "designs/time_text.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorel::engine_program {

namespace {

namespace fs = std::filesystem;
using Kind = DesignError::Kind;

// The schema that is written. design_of turns schema 1 into it in memory, so an old file changes
// on disk at its next save.
constexpr int kSchema = 2;
constexpr std::string_view kNewerSchema = "This design was saved by a newer version of Vorel.";

std::expected<std::string, std::string> random_id() { return platform::random_hex(16); }

// One optional number of an element: finite, from `low` to kMaxPlace.
std::expected<std::optional<double>, std::string> place(const Json& body, const char* key, double low) {
  // Absence is no error: the empty optional lets add_element fill in a default. A null counts as
  // present and is refused.
  if (!body.contains(key)) return std::nullopt;
  const Json& value = body[key];
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low ||
      value.get<double>() > kMaxPlace)
    return std::unexpected(std::string(key) + " must be a number from " + number_json(low).dump() + " to " +
                           number_json(kMaxPlace).dump());
  return value.get<double>();
}

DesignError too_large() {
  // Shifting by 20 divides by 1048576, which turns bytes into whole MiB.
  return {Kind::TooLarge, "This would make the design's file larger than " + std::to_string(kMaxDesignBytes >> 20) +
                              " MiB, the most a design may hold; nothing was changed."};
}

// The size of a design's file, 0 when it cannot be told (no file yet).
std::uintmax_t size_on_disk(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // On an error file_size returns the largest value there is; passed on, it would look like a huge
  // old file and let save() go over the cap.
  return ec ? 0 : size;
}

DesignError damaged(const std::string& cause) {
  return {Kind::Corrupt, "The design's file is damaged and cannot be opened: " + cause};
}

// Gives a missing key as null, so the checks that follow treat both alike. The reference points
// into `object` or at the static null, so `object` must outlive it.
const Json& key_of(const Json& object, const char* key) {
  static const Json absent;
  auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

// The stored design of a file's JSON, schema 1 or 2, every value checked.
std::expected<Json, DesignError> design_of(const Json& file, std::string_view id) {
  int schema = 1;
  if (file.contains("schema")) {
    const Json& given = file["schema"];
    // Comes before the whole-number test, so that larger numbers of either form count as newer: 3
    // and 2.5 give Newer, while 0, 1.5 and a text are damage.
    if (given.is_number() && given.get<double>() > kSchema) return std::unexpected(DesignError{Kind::Newer, std::string(kNewerSchema)});
    if (!given.is_number_integer() || (given != 1 && given != 2)) return std::unexpected(damaged("schema must be 1 or 2"));
    schema = given.get<int>();
  }
  auto name = design_name(key_of(file, "name"));
  if (!name) return std::unexpected(damaged(name.error()));
  auto width = design_side(key_of(file, "width"), "width");
  if (!width) return std::unexpected(damaged(width.error()));
  auto height = design_side(key_of(file, "height"), "height");
  if (!height) return std::unexpected(damaged(height.error()));
  // The background, version and modifiedAt of a schema 1 file are not looked at: it gets white,
  // version 1 and its creation time.
  std::expected<std::string, std::string> background = "#ffffff";
  if (schema == 2) background = design_background(key_of(file, "background"));
  if (!background) return std::unexpected(damaged(background.error()));
  const Json& created = key_of(file, "createdAt");
  const Json& modified = key_of(file, "modifiedAt");
  // A time that is missing or not a text does not make the file unreadable; it is kept as an empty
  // text.
  std::string created_at = created.is_string() ? created.get<std::string>() : "";
  std::string modified_at = schema == 2 && modified.is_string() ? modified.get<std::string>() : created_at;
  long long version = 1;
  if (schema == 2) {
    const Json& given = key_of(file, "version");
    // An unsigned value beyond long long turns negative in the conversion and fails the lower
    // bound: 18446744073709551615 reads as -1. Up to 2^53 a double holds whole numbers exactly,
    // and the bound also keeps the step to the next version far from overflow.
    if (!given.is_number_integer() || given.get<long long>() < 1 || given.get<long long>() > (1LL << 53))
      return std::unexpected(damaged("version must be a whole number of at least 1"));
    version = given.get<long long>();
  }
  Json elements = Json::array();
  const Json& given_elements = key_of(file, "elements");
  // A missing or null list makes a design without elements; another type is damage.
  if (!given_elements.is_null() && !given_elements.is_array()) return std::unexpected(damaged("elements must be a list"));
  if (given_elements.is_array()) {
    if (given_elements.size() > kMaxElements)
      return std::unexpected(damaged("it holds more than " + std::to_string(kMaxElements) + " elements"));
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < given_elements.size(); ++i) {
      auto element = stored_element(given_elements[i]);
      if (!element) return std::unexpected(damaged("element " + std::to_string(i) + ": " + element.error()));
      if (!element->contains("id")) return std::unexpected(damaged("element " + std::to_string(i) + " has no id"));
      // insert tells whether the id was new. Ids have to be unique because a batch finds its
      // elements by them.
      if (!ids.insert((*element)["id"].get<std::string>()).second)
        return std::unexpected(damaged("element id " + json::quote((*element)["id"].get<std::string>()) + " is used twice"));
      elements.push_back(std::move(*element));
    }
    // Works on the finished list, since a member may stand before its group. Broken groups are not
    // reported as damage here, whereas a batch that would leave them broken is refused.
    lift_broken_members(elements);
  }
  Json guides = no_guides();
  if (const Json& given_guides = key_of(file, "guides"); !given_guides.is_null()) {
    auto checked = design_guides(given_guides);
    if (!checked) return std::unexpected(damaged(checked.error()));
    guides = std::move(*checked);
  }
  // The id is the caller's, taken from the file's name, so a renamed file goes by its new name
  // whatever its contents say. Top-level keys not listed here are dropped and vanish from the file
  // at the next save.
  return Json{{"schema", kSchema},      {"id", id},
              {"name", *name},          {"width", *width},
              {"height", *height},      {"background", *background},
              {"createdAt", created_at}, {"modifiedAt", modified_at},
              {"version", version},     {"guides", std::move(guides)},
              {"elements", std::move(elements)}};
}

// A design in the trash as listed: its name, or why its file cannot be read.
TrashedDesign trashed_design(std::string id, std::int64_t deleted_ms, const std::expected<Json, DesignError>& design) {
  TrashedDesign entry{std::move(id), "", deleted_ms, std::nullopt};
  if (design) entry.name = (*design)["name"];
  else entry.error = design.error().message;
  return entry;
}

}  // namespace

// Unknown keys are refused first. Optional values that are absent stay empty, and add_element
// decides what they become.
std::expected<NewElement, std::string> parse_new_element(const Json& body) {
  if (!body.is_object()) return std::unexpected("the body must be a JSON object");
  for (const auto& [key, value] : body.items()) {
    static constexpr std::string_view known[] = {"type", "src", "x", "y", "width", "height", "author", "link"};
    if (std::find(std::begin(known), std::end(known), key) == std::end(known))
      return std::unexpected("an element has no key " + json::quote(json::excerpt(key)));
  }
  if (!body.contains("type") || body["type"] != "image") return std::unexpected("type must be \"image\"");
  NewElement element;
  // Has three outcomes: an error, an empty optional for an absent key, or the address. src turns
  // the empty one into an error, link accepts it.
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
  element.src = std::move(**src);
  auto link = address("link");
  if (!link) return std::unexpected(link.error());
  element.link = std::move(*link);
  if (body.contains("author")) {
    if (!body["author"].is_string() || body["author"].get_ref<const std::string&>().size() > kMaxAuthorBytes)
      return std::unexpected("author must be a text of at most " + std::to_string(kMaxAuthorBytes) + " bytes");
    element.author = body["author"].get<std::string>();
  }
  // One row per number: its key, its lowest value and the field it fills. Positions may be
  // negative, sides start at 1.
  for (auto [key, low, target] : {std::tuple{"x", -kMaxPlace, &element.x}, std::tuple{"y", -kMaxPlace, &element.y},
                                  std::tuple{"width", 1.0, &element.width}, std::tuple{"height", 1.0, &element.height}}) {
    auto value = place(body, key, low);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  return element;
}

// Without dots and slashes an id cannot name a path outside its folder, which file_of and the
// names in the trash rely on.
bool is_valid_design_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<NewDesign, std::string> parse_new_design(const Json& arguments) {
  if (!arguments.is_object()) return std::unexpected("the arguments must be a JSON object");
  NewDesign design;
  // A missing name reaches design_name as null, and that check decides. A missing side keeps the
  // value NewDesign starts with. Other keys are passed over here, unlike in parse_new_element.
  auto name = design_name(key_of(arguments, "name"));
  if (!name) return std::unexpected(name.error());
  design.name = std::move(*name);
  for (auto [key, side] : {std::pair{"width", &design.width}, std::pair{"height", &design.height}}) {
    if (!arguments.contains(key)) continue;
    auto given = design_side(arguments[key], key);
    if (!given) return std::unexpected(given.error());
    *side = *given;
  }
  return design;
}

Json summary_json(const DesignSummary& summary) {
  // A design that cannot be read is shown by its id and the reason, as the other fields were not
  // filled.
  if (summary.error) return {{"id", summary.id}, {"error", *summary.error}};
  return {{"id", summary.id},
          {"name", summary.name},
          {"width", summary.width},
          {"height", summary.height},
          {"modifiedAt", summary.modified_at},
          {"version", summary.version}};
}

// Tests the id before it becomes part of a path. save() builds the same path without a test, so
// its callers must bring a checked or newly made id.
std::expected<fs::path, DesignError> DesignStore::file_of(std::string_view id) const {
  if (!is_valid_design_id(id))
    return std::unexpected(DesignError{Kind::BadId, "not a design id (1 to 64 characters of a-z, 0-9 and -): " +
                                                        json::quote(json::excerpt(id))});
  return folder_ / (std::string(id) + ".json");
}

std::expected<Json, DesignError> DesignStore::read(const fs::path& file, std::string_view id) const {
  std::error_code ec;
  // A folder under that name, or a failure to look, also counts as not found, and list() and
  // list_trash() skip such entries.
  if (!fs::is_regular_file(file, ec))
    return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
  auto text = platform::read_regular_file(file);
  if (!text) return std::unexpected(DesignError{Kind::Failed, "Cannot read the design: " + file.string() + ": " + text.error()});
  note_request_bytes(text->size());
  auto parsed = json::read_ordered_json(*text);
  if (!parsed) return std::unexpected(damaged(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(damaged("it holds no JSON object"));
  return design_of(*parsed, id);
}

// Writes the whole design and takes no lock: a caller that saves over an existing file must hold
// change_mutex_ since it read that file.
std::expected<void, DesignError> DesignStore::save(std::string_view id, const Json& design) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec)
    return std::unexpected(DesignError{Kind::Failed, "Cannot create " + platform::path_to_utf8(folder_) + ": " +
                                                         platform::os_error_text(ec.value())});
  // Every text in a design was checked as UTF-8; the replacement only keeps a dump from throwing.
  std::string text = design.dump(2, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  note_request_bytes(text.size());
  // The old size matters when the text is over the cap: with a file 10 bytes over, a text 9 bytes
  // over is saved and one 10 bytes over is refused. With no file the old size is 0, so the cap
  // holds as it stands.
  const auto file = folder_ / (std::string(id) + ".json");
  // A file over the cap from before there was one may still shrink, so that removing
  // elements brings it back under.
  if (text.size() > kMaxDesignBytes && text.size() >= size_on_disk(file)) return std::unexpected(too_large());
  // get() and list() read without the lock, so the file has to be replaced as a whole and not
  // written in place.
  auto written = platform::replace_file(file, platform::unique_temp_sibling(file), text, platform::FileAccess::ReadableByAll);
  if (!written)
    return std::unexpected(DesignError{Kind::Failed, "Cannot save the design: " + file.string() + ": " + written.error()});
  return {};
}

// Reads the design files in full. One that is damaged is listed with its error, so it neither
// hides the others nor disappears itself.
std::expected<std::vector<DesignSummary>, std::string> DesignStore::list() const {
  std::error_code ec;
  std::vector<DesignSummary> designs;
  auto entries = fs::directory_iterator(folder_, ec);
  // No folder yet means no designs; save() creates it.
  if (ec == std::errc::no_such_file_or_directory) return designs;
  if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(folder_) + ": " + platform::os_error_text(ec.value()));
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    const std::string id = path.stem().native();
    if (path.extension() != ".json" || !is_valid_design_id(id)) continue;
    auto design = read(path, id);
    if (!design && design.error().kind == Kind::NotFound) continue;  // deleted meanwhile
    DesignSummary summary;
    summary.id = id;
    if (!design) {
      summary.error = design.error().message;
    } else {
      summary.name = (*design)["name"];
      summary.width = (*design)["width"];
      summary.height = (*design)["height"];
      summary.created_at = (*design)["createdAt"];
      summary.modified_at = (*design)["modifiedAt"];
      summary.version = (*design)["version"];
    }
    designs.push_back(std::move(summary));
  }
  // false sorts before true, so readable designs come first, by creation time compared as text and
  // then by id. The unreadable ones have no time set and follow in order of id.
  std::sort(designs.begin(), designs.end(), [](const DesignSummary& a, const DesignSummary& b) {
    return std::tuple(a.error.has_value(), a.created_at, a.id) < std::tuple(b.error.has_value(), b.created_at, b.id);
  });
  return designs;
}

// The id is new, so no other change can be at work on its file and the lock is not needed. The
// event follows the save, so that a listener who reads at once finds the design.
std::expected<Json, std::string> DesignStore::create(const NewDesign& design) {
  auto id = random_id();
  if (!id) return std::unexpected(id.error());
  const std::string now = utc_now_text();
  Json stored = {{"schema", kSchema},
                 {"id", *id},
                 {"name", design.name},
                 {"width", design.width},
                 {"height", design.height},
                 {"background", "#ffffff"},
                 {"createdAt", now},
                 {"modifiedAt", now},
                 {"version", 1},
                 {"guides", no_guides()},
                 {"elements", Json::array()}};
  auto saved = save(*id, stored);
  if (!saved) return std::unexpected(saved.error().message);
  events_.created(*id);
  return stored;
}

std::expected<Json, DesignError> DesignStore::get(std::string_view id) const {
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  return read(*file, id);
}

// The lock spans read, edit, save and event. Without it two batches could both start from version
// 4 and both save a version 5, and the later save would wipe out the other's edits.
std::expected<Json, DesignError> DesignStore::change(std::string_view id, const ChangeBatch& batch) {
  std::lock_guard lock(change_mutex_);
  return change_locked(id, batch);
}

// Expects change_mutex_ to be held, which lets add_element() read and change under one lock.
std::expected<Json, DesignError> DesignStore::change_locked(std::string_view id, const ChangeBatch& batch) {
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  // A batch that surely passes the cap is refused before the design is read: near the cap,
  // a page that had a batch refused sends its changes again one by one.
  const std::size_t added = least_bytes_added(batch);
  // With a file 100 bytes under the cap, 200 bytes of new text end here. A count of 0 means that
  // the batch might shrink the file or adds no text, so it goes on to the exact test in save().
  if (added > 0 && size_on_disk(*file) + added > kMaxDesignBytes) return std::unexpected(too_large());
  auto design = read(*file, id);
  if (!design) return std::unexpected(design.error());
  auto applied = apply_change_batch(*design, batch);
  if (!applied) return std::unexpected(applied.error());
  // Made before the save: once the file is written, running out of memory must not keep the
  // change from its views.
  const std::string frame = event_frame("change", applied->event);
  // If this fails, the edited copy is dropped and no event goes out, so views do not show a change
  // that was not saved.
  auto saved = save(id, *design);
  if (!saved) return std::unexpected(saved.error());
  // Sent with the lock still held, so that views get the changes in the order of their versions.
  events_.publish(std::string(id), frame);
  return std::move(applied->answer);
}

std::expected<Json, DesignError> DesignStore::add_element(std::string_view id, const NewElement& element) {
  // Placed on the design as it stands: read under the same lock as the change.
  std::lock_guard lock(change_mutex_);
  // get() takes no lock, so it may be called with the mutex held. change() would lock again, hence
  // change_locked() below.
  auto design = get(id);
  if (!design) return std::unexpected(design.error());
  const double design_width = (*design)["width"], design_height = (*design)["height"];
  // A missing side becomes the design's own, and a missing place centres the image: on a design
  // 800 wide, a width of 200 gives x = 300 and a width of 1000 gives x = -100.
  const double width = element.width.value_or(design_width), height = element.height.value_or(design_height);
  Json given = {{"type", "image"},
                {"x", number_json(element.x.value_or((design_width - width) / 2))},
                {"y", number_json(element.y.value_or((design_height - height) / 2))},
                {"width", number_json(width)},
                {"height", number_json(height)},
                {"src", element.src}};
  if (element.author) given["author"] = *element.author;
  if (element.link) given["link"] = *element.link;
  auto changed = change_locked(id, ChangeBatch{"photos", Json::array({{{"op", "add"}, {"element", std::move(given)}}})});
  if (!changed) return std::unexpected(changed.error());
  // The batch holds a single add, so the answer lists exactly that element, as stored and with its
  // id.
  return (*changed)["elements"][0];
}

// Works on one reading of the source, so a change made meanwhile is simply not in the copy.
// Elements keep their ids, which need to be unique within one design, while versions and times
// start anew.
std::expected<Json, DesignError> DesignStore::duplicate(std::string_view id) {
  auto source = get(id);
  if (!source) return std::unexpected(source.error());
  auto new_id = random_id();
  if (!new_id) return std::unexpected(DesignError{Kind::Failed, "Cannot make an id: " + new_id.error()});
  Json copy = std::move(*source);
  const std::string now = utc_now_text();
  copy["id"] = *new_id;
  // The 5 bytes of " copy" are set aside before the cut, so that a name of full length still fits
  // kMaxNameBytes.
  copy["name"] = cut_utf8(copy["name"].get<std::string>(), kMaxNameBytes - 5) + " copy";
  copy["createdAt"] = now;
  copy["modifiedAt"] = now;
  copy["version"] = 1;
  for (auto& element : copy["elements"]) element["version"] = 1;
  auto saved = save(*new_id, copy);
  if (!saved) return std::unexpected(saved.error());
  events_.created(*new_id);
  return copy;
}

// Reading and opening share one lock: a change saved between the two would be in neither the
// design returned nor the events of the view.
std::expected<std::pair<Json, std::shared_ptr<DesignView>>, DesignError> DesignStore::open_view(std::string_view id) {
  std::lock_guard lock(change_mutex_);
  auto design = get(id);
  if (!design) return std::unexpected(design.error());
  auto view = events_.open(std::string(id));
  if (!view)
    return std::unexpected(DesignError{Kind::Busy, "Too many live views are open (at most " + std::to_string(kMaxLiveViews) +
                                                       "); close one and try again."});
  return std::pair{std::move(*design), std::move(view)};
}

std::expected<void, DesignError> DesignStore::remove(std::string_view id) {
  std::lock_guard lock(change_mutex_);  // else a change made meanwhile would bring the design back
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // Looks at the entry itself and not at what a link points to, so a link whose target is gone can
  // still be deleted.
  if (!fs::exists(fs::symlink_status(*file, ec)))
    return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
  // Listed before the rename, so these are the older copies, and a trash that cannot be read ends
  // the call with the design still in its place.
  auto older = trash_entries(id);
  if (!older) return std::unexpected(DesignError{Kind::Failed, "Cannot delete the design: " + older.error()});
  if (fs::create_directories(trash_, ec); ec)
    return std::unexpected(DesignError{Kind::Failed, "Cannot create the trash " + platform::path_to_utf8(trash_) + ": " +
                                                         platform::os_error_text(ec.value())});
  // One rename: the design is in its folder or in the trash, whenever the engine stops.
  const fs::path target = trash_ / trash_file_name(id, now_ms());
  fs::rename(*file, target, ec);
  if (ec == std::errc::no_such_file_or_directory)
    return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id)});
  if (ec) return std::unexpected(DesignError{Kind::Failed, "Cannot move the design to the trash: " + platform::os_error_text(ec.value())});
  // Follows the rename, so a stop in between leaves a copy too many and not one too few. The
  // target is skipped because a copy already listed under the same name has just been replaced by
  // the new one.
  for (const auto& [path, deleted] : *older)
    if (path != target) fs::remove(path, ec);  // an older copy of the same id; the new one is what counts
  events_.close_design(std::string(id), event_frame("deleted", {{"id", id}}));
  return {};
}

// Lists the newest deletion first, which restore() and list_trash() rely on. Without an id the
// entries of all designs are returned. Files whose names do not parse are left out, so a caller
// may parse a listed name again and use the result untested.
std::expected<std::vector<std::pair<fs::path, std::int64_t>>, std::string> DesignStore::trash_entries(
    std::optional<std::string_view> id) const {
  std::vector<std::pair<fs::path, std::int64_t>> entries;
  std::error_code ec;
  auto listing = fs::directory_iterator(trash_, ec);
  if (ec == std::errc::no_such_file_or_directory) return entries;
  if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(trash_) + ": " + platform::os_error_text(ec.value()));
  for (const auto& entry : listing) {
    auto parsed = parse_trash_file_name(entry.path().filename().native());
    if (parsed && (!id || parsed->first == *id)) entries.emplace_back(entry.path(), parsed->second);
  }
  // Comparing b with a gives descending order, by time and then by path, so entries of the same
  // time keep a fixed order too.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tuple(b.second, b.first) < std::tuple(a.second, a.first);
  });
  return entries;
}

Json trashed_json(const TrashedDesign& trashed) {
  if (trashed.error) return {{"id", trashed.id}, {"deletedAt", utc_time_text(trashed.deleted_ms)}, {"error", *trashed.error}};
  return {{"id", trashed.id}, {"name", trashed.name}, {"deletedAt", utc_time_text(trashed.deleted_ms)}};
}

std::expected<std::vector<TrashedDesign>, std::string> DesignStore::list_trash() const {
  auto entries = trash_entries(std::nullopt);
  if (!entries) return std::unexpected(entries.error());
  std::vector<TrashedDesign> trashed;
  std::unordered_set<std::string> seen;
  for (const auto& [path, deleted] : *entries) {
    std::string id = parse_trash_file_name(path.filename().native())->first;
    // The id is marked before the file is read, so a damaged newest copy shows its error and no
    // older copy stands in for it.
    if (!seen.insert(id).second) continue;  // an older copy left by a kill
    auto design = read(path, id);
    if (!design && design.error().kind == Kind::NotFound) continue;  // removed meanwhile
    trashed.push_back(trashed_design(std::move(id), deleted, design));
  }
  return trashed;
}

// Puts the newest copy back under its id with contents and version unchanged, then clears the
// trash of that id.
std::expected<TrashedDesign, DesignError> DesignStore::restore(std::string_view id) {
  std::lock_guard lock(change_mutex_);
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  auto entries = trash_entries(id);
  if (!entries) return std::unexpected(DesignError{Kind::Failed, "Cannot restore the design: " + entries.error()});
  if (entries->empty()) return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id) + " in the trash"});
  // Both names refer into the list of entries, which must therefore stay as it is until the end.
  const auto& [entry, deleted] = entries->front();
  const DesignError exists{Kind::Conflict, "A design with id " + std::string(id) +
                                               " exists again; it was left as it is, and the deleted one stays in the trash."};
  std::error_code ec;
  if (fs::create_directories(folder_, ec); ec)
    return std::unexpected(DesignError{Kind::Failed, "Cannot create " + platform::path_to_utf8(folder_) + ": " +
                                                         platform::os_error_text(ec.value())});
  // A link never replaces a file, so a design made meanwhile is never written over; a kill
  // before the trash entry goes leaves both, never neither.
  fs::create_hard_link(entry, *file, ec);
  if (ec == std::errc::file_exists) return std::unexpected(exists);
  if (ec) {
    // A file system without links: under the store's lock only an outside writer could race.
    if (fs::exists(fs::symlink_status(*file, ec))) return std::unexpected(exists);
    // A rename would replace a file at the target, which is why its existence is tested just
    // before.
    fs::rename(entry, *file, ec);
    if (ec) return std::unexpected(DesignError{Kind::Failed, "Cannot restore the design: " + platform::os_error_text(ec.value())});
  }
  // Covers the older copies as well. After a rename the first path is already gone, and removing a
  // missing file is no error.
  for (const auto& [path, when] : *entries) fs::remove(path, ec);
  // A damaged design is restored all the same, and the result carries its error in place of a
  // name.
  TrashedDesign restored = trashed_design(std::string(id), deleted, read(*file, id));
  events_.created(std::string(id));
  return restored;
}

std::expected<void, DesignError> DesignStore::remove_from_trash(std::string_view id) {
  std::lock_guard lock(change_mutex_);
  // Serves to check the id here; the path itself is not used.
  auto file = file_of(id);
  if (!file) return std::unexpected(file.error());
  auto entries = trash_entries(id);
  if (!entries) return std::unexpected(DesignError{Kind::Failed, "Cannot empty the trash: " + entries.error()});
  if (entries->empty()) return std::unexpected(DesignError{Kind::NotFound, "no design with id " + std::string(id) + " in the trash"});
  for (const auto& [path, deleted] : *entries) {
    std::error_code ec;
    // remove returns false without an error when the file was already gone, which is the wanted
    // state and not a failure.
    if (!fs::remove(path, ec) && ec)
      return std::unexpected(DesignError{Kind::Failed, "Cannot remove the design for good: " + platform::os_error_text(ec.value())});
  }
  // The design is gone whatever the sweep finds; a copy it leaves goes at the next sweep.
  if (auto swept = sweep_media_locked(); !swept)
    std::fprintf(stderr, "vorel-engine: cannot sweep the media store: %s\n", swept.error().c_str());
  return {};
}

std::expected<std::size_t, std::string> DesignStore::empty_expired_trash(std::int64_t now) {
  std::lock_guard lock(change_mutex_);
  auto entries = trash_entries(std::nullopt);
  if (!entries) return std::unexpected(entries.error());
  std::size_t removed = 0;
  for (const auto& [path, deleted] : *entries) {
    // A design deleted exactly kTrashKeep ago stays; it goes once it is older. A deletion time
    // later than `now` gives a negative age and stays as well. `now` must be in the unit of the
    // deletion times.
    if (now - deleted <= kTrashKeep.count()) continue;
    std::error_code ec;
    if (!fs::remove(path, ec) && ec)
      return std::unexpected("Cannot remove " + platform::path_to_utf8(path) + ": " + platform::os_error_text(ec.value()));
    ++removed;
  }
  // The designs are gone whatever the sweep finds; a copy it leaves goes at the next sweep.
  if (removed > 0)
    if (auto swept = sweep_media_locked(); !swept)
      std::fprintf(stderr, "vorel-engine: cannot sweep the media store: %s\n", swept.error().c_str());
  return removed;
}

// For callers that do not hold change_mutex_; the methods above that do hold it call
// sweep_media_locked() directly.
std::expected<std::size_t, std::string> DesignStore::sweep_media() {
  std::lock_guard lock(change_mutex_);
  return sweep_media_locked();
}

// Gathers the media names that the files mention and hands them to the media store as the ones to
// keep. The caller holds change_mutex_, or a change could save a new mention in a file already
// read and its copy would be swept.
std::expected<std::size_t, std::string> DesignStore::sweep_media_locked() {
  // Every file of both folders counts, those this version cannot open too: a copy is
  // removed only when nothing could still show it.
  std::unordered_set<std::string> referenced;
  // The trash counts too, since a design restored from it still needs its pictures.
  for (const fs::path& folder : {folder_, trash_}) {
    std::error_code ec;
    auto entries = fs::directory_iterator(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(folder) + ": " + platform::os_error_text(ec.value()));
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(folder) + ": " + platform::os_error_text(ec.value()));
      if (entries->path().extension() != ".json") continue;
      auto text = platform::read_regular_file(entries->path());
      if (!text) {
        // A file that is gone by now mentions nothing. One that is there but cannot be read stops
        // the sweep, because the copies it names would look unused.
        if (!fs::exists(fs::symlink_status(entries->path(), ec))) continue;  // a temporary renamed meanwhile
        return std::unexpected("Cannot read " + platform::path_to_utf8(entries->path()) + ": " + text.error());
      }
      // Takes the raw text and not a checked design, which is how damaged files and those of a
      // newer schema get counted.
      collect_media_names(*text, referenced);
    }
  }
  return media_.sweep(referenced);
}

}  // namespace vorel::engine_program
