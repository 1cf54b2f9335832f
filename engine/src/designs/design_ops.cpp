/*
 * Checks a batch of design edits that came in as JSON and plays it on a copy of the design, so
 * that a refused batch leaves the caller's design alone. parse_change_batch tests the shape of the
 * ops against a table; apply_change_batch then hands them to Batch, which relies on that shape and
 * does not test keys and types again. Batch changes next_ op by op, keeps its sets of ids in step,
 * judges the groups once at the end and moves the result into place. From the ids noted on the way
 * it builds the answer for the caller and the event for the views.
 */
#include "designs/design_ops.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "designs/design_elements.h"
#include "designs/groups.h"
#include "designs/time_text.h"
#include "json/read.h"
#include "platform/hex.h"

namespace vorel::engine_program {

namespace {

using Kind = DesignError::Kind;

// What one kind of op may and must hold. A new kind needs a row in kOps, its name in the messages
// of check_op and a branch in Batch::apply.
struct OpShape {
  std::string_view name;
  std::array<std::string_view, 3> keys;  // besides "op"; empty entries unused
  std::array<std::string_view, 2> required;
};

constexpr std::array<OpShape, 5> kOps = {{
    {"add", {"element", "index", ""}, {"element", ""}},
    {"update", {"id", "set", "version"}, {"id", "set"}},
    {"remove", {"id", "version", ""}, {"id", ""}},
    {"move", {"id", "index", "version"}, {"id", "index"}},
    {"design", {"set", "", ""}, {"set", ""}},
}};

std::string quote_excerpt(std::string_view text) { return json::quote(json::excerpt(text)); }

// A whole number of JSON as a long long; those beyond its range as its largest.
long long index_value(const Json& index) {
  // An unsigned value above the range would turn negative in a plain conversion.
  // 18446744073709551615 becomes 9223372036854775807 here, which a move clamps to the last place
  // and an add refuses as out of range.
  if (index.is_number_unsigned())
    return static_cast<long long>(std::min<std::uint64_t>(index.get<std::uint64_t>(), std::numeric_limits<long long>::max()));
  return index.get<long long>();
}

// The shape of one op: its kind, its keys and their JSON types.
std::expected<void, std::string> check_op(const Json& op) {
  if (!op.is_object()) return std::unexpected("an op must be a JSON object");
  auto kind = op.find("op");
  if (kind == op.end()) return std::unexpected("op is missing: add, update, remove, move or design");
  auto shape = std::find_if(kOps.begin(), kOps.end(), [&](const OpShape& s) { return kind->is_string() && *kind == s.name; });
  if (shape == kOps.end()) return std::unexpected("op must be add, update, remove, move or design");
  // Unknown keys are refused before missing ones, so a misspelt key is named to the caller: a move
  // with "idx" in place of "index" answers that "idx" is unknown, not that index is missing.
  for (const auto& [key, value] : op.items()) {
    if (key != "op" && std::find(shape->keys.begin(), shape->keys.end(), key) == shape->keys.end())
      return std::unexpected("unknown key " + quote_excerpt(key) + " in a " + std::string(shape->name) + " op");
  }
  for (auto key : shape->required) {
    if (!key.empty() && !op.contains(key))
      return std::unexpected(std::string(key) + " is missing in a " + std::string(shape->name) + " op");
  }
  // After the key check these tests need not ask for the kind of op: a key that is present belongs
  // to it.
  if (op.contains("element") && !op["element"].is_object()) return std::unexpected("element must be a JSON object");
  if (op.contains("set") && !op["set"].is_object()) return std::unexpected("set must be a JSON object");
  if (op.contains("id") && !op["id"].is_string()) return std::unexpected("id must be a string");
  if (op.contains("index") && !op["index"].is_number_integer()) return std::unexpected("index must be a whole number");
  // A number written as 1.0 is not an integer to the JSON library and is refused too.
  if (op.contains("version") && (!op["version"].is_number_integer() || index_value(op["version"]) < 1))
    return std::unexpected("version must be a whole number of at least 1 (the element's version as last read)");
  return {};
}

std::string random_element_id() { return "e-" + platform::random_hex(6); }

// Good for one run: run() moves next_ away. It holds references to the design and the batch, which
// must outlive it.
class Batch {
 public:
  // next_ is copied with parentheses, since braces could make the JSON library build a list around
  // the design. Ids and versions are noted before an op runs, because outcome() compares with them
  // and check_version() judges by them.
  Batch(Json& design, const ChangeBatch& batch) : design_(design), batch_(batch), next_(design) {
    for (const auto& element : next_["elements"]) {
      before_.push_back(element["id"]);
      // An element stored without a version counts as version 1, here and in check_version().
      versions_before_.emplace(before_.back(), element.value("version", 1LL));
    }
    for (const auto& id : before_) ids_.insert(id);
  }

  std::expected<AppliedChange, DesignError> run() {
    for (std::size_t i = 0; i < batch_.ops.size(); ++i) {
      auto done = apply(batch_.ops[i]);
      if (!done) {
        // The message of a missing element names its id, so it goes out without the position of
        // the op; other errors get one, counted from 0.
        if (batch_.ops.size() > 1 && done.error().kind != Kind::NotFound)
          done.error().message = "ops[" + std::to_string(i) + "]: " + done.error().message;
        return std::unexpected(done.error());
      }
    }
    // Judged after the last op, so a batch may pass through a broken state, such as a child added
    // before its group.
    if (auto error = group_error(elements())) return std::unexpected(invalid(*error));
    next_["version"] = next_["version"].get<long long>() + 1;
    next_["modifiedAt"] = utc_now_text();
    // Must come before the move below, as outcome() reads next_.
    AppliedChange applied = outcome();
    design_ = std::move(next_);
    return applied;
  }

 private:
  Json& elements() { return next_["elements"]; }

  std::expected<std::size_t, DesignError> position_of(const std::string& id) {
    auto& list = elements();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]["id"] == id) return i;
    return std::unexpected(DesignError{Kind::NotFound, "no element " + quote_excerpt(id)});
  }

  // Notes an id once, at its first change: updates to b, a and b again give b, a.
  void touch(const std::string& id) {
    if (std::find(touched_.begin(), touched_.end(), id) == touched_.end()) touched_.push_back(id);
  }

  static DesignError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

  // Runs one op that check_op has passed. add and design leave first because they do not look for
  // an existing element; the others share the search and the version test.
  std::expected<void, DesignError> apply(const Json& op) {
    const std::string& kind = op["op"].get_ref<const std::string&>();
    if (kind == "add") return add(op);
    if (kind == "design") return set_design(op["set"]);
    const std::string& id = op["id"].get_ref<const std::string&>();
    // Removing a group and then one of its members, as a client that lists every element
    // it removes does, is the same as removing the group alone.
    if (kind == "remove" && gone_with_group_.contains(id)) return {};
    auto at = position_of(id);
    if (!at) return std::unexpected(at.error());
    auto& list = elements();
    if (op.contains("version")) {
      auto fresh = check_version(id, list[*at], index_value(op["version"]));
      if (!fresh) return fresh;
    }
    if (kind == "update") {
      // The stored element is replaced after its new values have passed, as updated_element hands
      // back a separate element or an error.
      auto updated = updated_element(list[*at], op["set"]);
      if (!updated) return std::unexpected(invalid(updated.error()));
      list[*at] = std::move(*updated);
      touch(id);
    } else if (kind == "remove") {
      remove_with_members(id, *at);
    } else {  // move
      // The index is the place where the element ends up, counted with it taken out: in a, b, c,
      // moving a to 2 leaves b, c and then gives b, c, a. An index of 9 becomes 2 and one of -4
      // becomes 0. The upper bound cannot fall below 0, since the element itself is in the list. A
      // move does not call touch(), so views learn of it from the order in the event.
      const long long to = std::clamp(index_value(op["index"]), 0LL, static_cast<long long>(list.size()) - 1);
      Json element = std::move(list[*at]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
      list.insert(list.begin() + to, std::move(element));
    }
    return {};
  }

  // Removes the element `id` and, when it is a group, everything inside it.
  void remove_with_members(const std::string& id, std::size_t at) {
    auto& list = elements();
    if (list[at]["type"] != "group") {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      ids_.erase(id);
      return;
    }
    // The members are gathered before the loop below moves elements out of the list.
    std::unordered_set<std::string> gone = group_members(list, id);
    gone.insert(id);
    Json kept = Json::array();
    for (auto& element : list) {
      if (!gone.contains(element["id"].get<std::string>())) kept.push_back(std::move(element));
    }
    list = std::move(kept);
    for (const auto& removed : gone) {
      ids_.erase(removed);
      // Members are excused from a later remove; a second remove of the group itself answers
      // NotFound.
      if (removed != id) gone_with_group_.insert(removed);
    }
  }

  // The version the caller read against the element's as the batch began (or, for one made
  // by this batch, as it is now): an earlier op of the same batch does not make it stale.
  std::expected<void, DesignError> check_version(const std::string& id, const Json& element, long long read) {
    // With an element at version 3 when the batch began, two updates in it may both send 3,
    // whatever the first did to the stored version. A 2 is refused.
    auto before = versions_before_.find(id);
    const long long now = before != versions_before_.end() ? before->second : element.value("version", 1LL);
    if (now == read) return {};
    return std::unexpected(DesignError{
        Kind::Conflict, "element " + quote_excerpt(id) + " is at version " + std::to_string(now) + ", not " +
                            std::to_string(read) + " as read: it was changed since. Nothing was changed; read it again " +
                            "(get_design with element_ids [" + quote_excerpt(id) + "]) and send the changes anew"});
  }

  // The duplicate test asks ids_ instead of walking the list, so whatever adds or removes an
  // element must keep ids_ in step.
  std::expected<void, DesignError> add(const Json& op) {
    auto element = new_element(op["element"]);
    if (!element) return std::unexpected(invalid(element.error()));
    std::string id;
    if (element->contains("id")) {
      id = (*element)["id"];
      // An id freed earlier in the batch may be used again; outcome() then reports it as upserted,
      // not as removed.
      if (ids_.contains(id))
        return std::unexpected(DesignError{Kind::Conflict, "an element with id " + quote_excerpt(id) + " is already on the design"});
    } else {
      do id = random_element_id();
      while (ids_.contains(id));
    }
    auto& list = elements();
    if (list.size() >= kMaxElements)
      return std::unexpected(DesignError{Kind::Full, "a design holds at most " + std::to_string(kMaxElements) + " elements"});
    std::size_t index = list.size();
    if (op.contains("index")) {
      const long long given = index_value(op["index"]);
      // Unlike a move, an add does not clamp. The size itself is allowed and means on top: a list
      // of 3 takes 0 to 3.
      if (given < 0 || given > static_cast<long long>(list.size()))
        return std::unexpected(invalid("index must be a whole number from 0 to " + std::to_string(list.size())));
      index = static_cast<std::size_t>(given);
    }
    Json stored = {{"id", id}};  // the id leads, as in every stored element
    for (auto& [key, value] : element->items())
      if (key != "id") stored[key] = std::move(value);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(stored));
    ids_.insert(id);
    // With the id back on the design, a later remove of it has to act and not be passed over.
    gone_with_group_.erase(id);
    touch(id);
    return {};
  }

  std::expected<void, DesignError> set_design(const Json& set) {
    for (const auto& [key, value] : set.items()) {
      if (key == "name") {
        auto name = design_name(value);
        if (!name) return std::unexpected(invalid(name.error()));
        next_["name"] = *name;
      } else if (key == "width" || key == "height") {
        auto side = design_side(value, key);
        if (!side) return std::unexpected(invalid(side.error()));
        next_[key] = *side;
      } else if (key == "background") {
        auto background = design_background(value);
        if (!background) return std::unexpected(invalid(background.error()));
        next_["background"] = *background;
      } else if (key == "guides") {
        auto guides = design_guides(value);
        if (!guides) return std::unexpected(invalid(guides.error()));
        // A list left out stays as it is.
        Json merged = next_.value("guides", no_guides());
        for (const char* axis : {"x", "y"})
          if (value.contains(axis)) merged[axis] = std::move((*guides)[axis]);
        next_["guides"] = std::move(merged);
      } else {
        return std::unexpected(
            invalid("a design op can set name, width, height, background and guides, not " + quote_excerpt(key)));
      }
    }
    return {};
  }

  // Compares the ids before and after the batch, so the places it reports are the final ones, not
  // those at the time of an op.
  AppliedChange outcome() {
    const Json& list = next_["elements"];
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<std::string> after;
    for (std::size_t i = 0; i < list.size(); ++i) {
      after.push_back(list[i]["id"]);
      index_of.emplace(after.back(), i);
    }
    Json changed = Json::array(), upserted = Json::array(), removed = Json::array();
    for (const auto& id : touched_) {
      auto found = index_of.find(id);
      // Touched first and removed by a later op. If the batch also added it, it is not in before_
      // either, and the event does not mention it.
      if (found == index_of.end()) continue;
      changed.push_back(list[found->second]);
      upserted.push_back({{"index", found->second}, {"element", list[found->second]}});
    }
    for (const auto& id : before_)
      if (!index_of.contains(id)) removed.push_back(id);
    AppliedChange applied;
    applied.answer = {{"version", next_["version"]}, {"elements", std::move(changed)}};
    applied.event = {{"version", next_["version"]},
                     {"client", batch_.client},
                     {"design",
                      {{"name", next_["name"]},
                       {"width", next_["width"]},
                       {"height", next_["height"]},
                       {"background", next_["background"]},
                       {"guides", next_.value("guides", no_guides())}}},
                     {"upserted", std::move(upserted)},
                     {"removed", std::move(removed)}};
    // Updates alone leave the ids as they were and send no order.
    if (after != before_) applied.event["order"] = after;
    return applied;
  }

  Json& design_;
  const ChangeBatch& batch_;
  Json next_;                          // the design being changed; replaces design_ at the end
  std::vector<std::string> before_;    // element ids before the batch, in order
  std::unordered_set<std::string> ids_;  // element ids now
  std::unordered_map<std::string, long long> versions_before_;  // element versions before the batch
  std::vector<std::string> touched_;   // ids added or updated, in the order first touched
  std::unordered_set<std::string> gone_with_group_;  // ids removed by this batch with their group
};

}  // namespace

// Batch and least_bytes_added build on the shape checked here, so a ChangeBatch made in another
// way must keep to it.
std::expected<ChangeBatch, std::string> parse_change_batch(const Json& body) {
  if (!body.is_object()) return std::unexpected("the body must be a JSON object of client and ops");
  for (const auto& [key, value] : body.items()) {
    if (key != "client" && key != "ops") return std::unexpected("unknown key " + quote_excerpt(key) + "; a change has client and ops");
  }
  auto client = body.find("client");
  if (client == body.end() || !client->is_string() || client->get_ref<const std::string&>().size() > kMaxClientBytes)
    return std::unexpected("client must be a text of at most " + std::to_string(kMaxClientBytes) + " bytes (the view's id)");
  auto ops = body.find("ops");
  if (ops == body.end() || !ops->is_array() || ops->empty() || ops->size() > kMaxOpsPerBatch)
    return std::unexpected("ops must be a list of 1 to " + std::to_string(kMaxOpsPerBatch) + " ops");
  for (std::size_t i = 0; i < ops->size(); ++i) {
    auto checked = check_op((*ops)[i]);
    if (!checked) return std::unexpected(ops->size() > 1 ? "ops[" + std::to_string(i) + "]: " + checked.error() : checked.error());
  }
  return ChangeBatch{client->get<std::string>(), *ops};
}

// A lower bound: added texts of 10 and 5 bytes with a move between them count 15, and one update,
// remove or design op makes it 0. JSON escapes can only lengthen a text, so its raw size is not
// too high.
std::size_t least_bytes_added(const ChangeBatch& batch) {
  std::size_t bytes = 0;
  for (const auto& op : batch.ops) {
    if (op["op"] == "move") continue;
    if (op["op"] != "add") return 0;
    auto text = op["element"].find("text");
    // A text longer than an element may hold is refused anyway; it counts as the most it could add.
    if (text != op["element"].end() && text->is_string())
      bytes += std::min(text->get_ref<const std::string&>().size(), kMaxTextBytes);
  }
  return bytes;
}

std::expected<AppliedChange, DesignError> apply_change_batch(Json& design, const ChangeBatch& batch) {
  return Batch(design, batch).run();
}

// Without a default, a compiler that warns about unhandled enumerators points here when a Kind is
// added.
int http_status(const DesignError& error) {
  switch (error.kind) {
    case Kind::BadId:
    case Kind::Invalid: return 400;
    case Kind::NotFound: return 404;
    case Kind::Full:
    case Kind::Conflict:
    case Kind::Newer: return 409;
    case Kind::TooLarge: return 413;
    case Kind::Corrupt: return 422;
    case Kind::Busy: return 503;
    case Kind::Failed: break;
  }
  return 500;
}

}  // namespace vorel::engine_program
