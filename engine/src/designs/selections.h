// What the person has selected in each open editor view, as the views report it, for the AI
// app that is asked to change "what I picked" (the MCP tool get_selection).
//
// A selection belongs to a view, and a view is its live event stream (design_events.h): the
// page names its client id when it opens the stream, and the selection goes when the last
// stream of that client for that design ends. A report from a client without an open stream
// is refused, so there are never more selections than open streams (kMaxLiveViews). A
// selection that is not reported again within the lifetime expires as well, in case a
// stream outlives its page. A deleted design's selections go with it.
//
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace vorel::engine_program {

// A view's page reports its selection again every minute while it has one.
inline constexpr std::chrono::seconds kSelectionLifetime{180};
// A report's body: kMaxElements ids of 64 bytes and their quotes fit well below it.
inline constexpr std::size_t kMaxSelectionBodyBytes = 1u << 20;

// {client, elementIds} as a page POSTs it: the client 1 to 64 characters of A-Z, a-z, 0-9, _
// and - (a view's id), at most kMaxElements element ids of the rules of design_elements.h.
// An id given twice is kept once, in its first place.
struct SelectionReport {
  std::string client;
  std::vector<std::string> element_ids;
};
std::expected<SelectionReport, std::string> parse_selection_report(const Json& body);

struct ViewSelection {
  std::string design_id, client;
  std::vector<std::string> element_ids;  // in the order the view gave them; never empty
  std::string reported_at;               // UTC time text of the last report (time_text.h)
  std::chrono::steady_clock::time_point refreshed;
};

class Selections {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Selections(std::chrono::steady_clock::duration lifetime = kSelectionLifetime,
                      Clock clock = std::chrono::steady_clock::now)
      : lifetime_(lifetime), clock_(std::move(clock)) {}

  // A live stream of the design opened, or ended, for a client. The server calls opened only
  // for a stream it serves (at most kMaxLiveViews at once) and ended once for each.
  void stream_opened(const std::string& design_id, const std::string& client);
  void stream_ended(const std::string& design_id, const std::string& client);

  // The view's selection now: an empty one forgets it. An error when the client has no open
  // stream of the design.
  std::expected<void, std::string> report(const std::string& design_id, SelectionReport report);

  void drop_design(std::string_view design_id);

  // The selections that have not expired, newest report first; of one design when given.
  std::vector<ViewSelection> current(std::optional<std::string_view> design_id = std::nullopt);

 private:
  using Key = std::pair<std::string, std::string>;  // design, client
  void expire_locked(std::chrono::steady_clock::time_point now);

  const std::chrono::steady_clock::duration lifetime_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<Key, std::size_t> streams_;  // open streams of each client
  std::map<Key, ViewSelection> selections_;
};

}  // namespace vorel::engine_program
