/*
 * Turns a page's JSON report into a checked selection and keeps the latest one for each pair of
 * design and client. Two maps under one mutex share that key: streams_ counts open streams, and
 * report adds to selections_ only while the key is counted there. So stream_opened has to come
 * before report, and the last stream_ended erases both entries. Nothing expires by timer: current
 * drops old selections before it answers.
 */
#include "designs/selections.h"

#include <algorithm>
#include <unordered_set>

#include "designs/design_elements.h"
#include "designs/time_text.h"

namespace vorel::engine_program {

std::expected<SelectionReport, std::string> parse_selection_report(const Json& body) {
  if (!body.is_object()) return std::unexpected("the body must be a JSON object of client and elementIds");
  for (const auto& [key, value] : body.items())
    if (key != "client" && key != "elementIds")
      return std::unexpected("unknown key " + json_text(key.substr(0, 64)) + "; a selection has client and elementIds");
  auto client = body.find("client");
  if (client == body.end() || !client->is_string() || !is_valid_element_id(client->get_ref<const std::string&>()))
    return std::unexpected("client must be the view's id: 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
  const std::string rule = "elementIds must be a list of at most " + std::to_string(kMaxElements) +
                           " element ids, each 1 to 64 characters of A-Z, a-z, 0-9, _ and -";
  auto ids = body.find("elementIds");
  // The size is checked before any id is looked at, so an oversized list is refused without
  // walking it.
  if (ids == body.end() || !ids->is_array() || ids->size() > kMaxElements) return std::unexpected(rule);
  SelectionReport report{client->get<std::string>(), {}};
  // The views point into the strings of body, which stay in place during the loop; ids a, b, a
  // give a, b.
  std::unordered_set<std::string_view> seen;
  for (const Json& id : *ids) {
    if (!id.is_string() || !is_valid_element_id(id.get_ref<const std::string&>())) return std::unexpected(rule);
    if (seen.insert(id.get_ref<const std::string&>()).second) report.element_ids.push_back(id.get<std::string>());
  }
  return report;
}

void Selections::stream_opened(const std::string& design_id, const std::string& client) {
  std::lock_guard lock(mutex_);
  ++streams_[{design_id, client}];
}

void Selections::stream_ended(const std::string& design_id, const std::string& client) {
  std::lock_guard lock(mutex_);
  auto stream = streams_.find({design_id, client});
  // An end without a counted opening is ignored, so the unsigned count below is never taken under
  // zero.
  if (stream == streams_.end()) return;
  if (--stream->second > 0) return;
  // The selection goes first because its key is read from the stream's map entry, which the next
  // line destroys.
  selections_.erase(stream->first);
  streams_.erase(stream);
}

std::expected<void, std::string> Selections::report(const std::string& design_id, SelectionReport report) {
  std::lock_guard lock(mutex_);
  // The key holds its own copy of the client, as the report's string is moved away below.
  Key key{design_id, report.client};
  if (!streams_.contains(key))
    return std::unexpected("the view " + json_text(report.client) +
                           " has no live view of this design open; open its events with ?client=<view id> first");
  if (report.element_ids.empty()) {
    selections_.erase(key);
    return {};
  }
  // The time text comes from the wall clock, while expiry and order use clock_, by default steady,
  // so setting the system time does not disturb them.
  selections_[key] = ViewSelection{design_id, std::move(report.client), std::move(report.element_ids), utc_now_text(),
                                   clock_()};
  return {};
}

void Selections::drop_design(std::string_view design_id) {
  std::lock_guard lock(mutex_);
  // The counts in streams_ stay, because the open streams still end one by one through
  // stream_ended.
  std::erase_if(selections_, [&](const auto& entry) { return entry.first.first == design_id; });
}

void Selections::expire_locked(std::chrono::steady_clock::time_point now) {
  // The caller holds mutex_. A selection exactly as old as lifetime_ is still kept.
  std::erase_if(selections_, [&](const auto& entry) { return now - entry.second.refreshed > lifetime_; });
}

std::vector<ViewSelection> Selections::current(std::optional<std::string_view> design_id) {
  std::lock_guard lock(mutex_);
  expire_locked(clock_());
  std::vector<ViewSelection> found;
  for (const auto& [key, selection] : selections_)
    if (!design_id || key.first == *design_id) found.push_back(selection);
  std::sort(found.begin(), found.end(), [](const ViewSelection& a, const ViewSelection& b) { return a.refreshed > b.refreshed; });
  return found;
}

}  // namespace vorel::engine_program
