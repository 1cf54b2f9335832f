// Live views of designs: the event streams of GET /api/designs/<id>/events.
//
// A view is opened together with a read of the design (under the store's change lock, so no
// change falls between the snapshot and the first change event). Every accepted change
// batch is put into the mailbox of each view of its design as one `change` frame; a deleted
// design sends `deleted` and ends its views. Publishing never waits for a client: a view
// whose client lets more than 32 MiB pile up is ended instead (its page reconnects and gets a
// fresh snapshot).
//
// Each open stream holds a thread of the HTTP server for as long as it lasts, so at most
// kMaxLiveViews are open at once, and close_all ends them all when the engine stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "common/json.h"

namespace vorel::engine_program {

inline constexpr std::size_t kMaxLiveViews = 32;

class DesignEvents;

// The mailbox of one open stream. Shared by the stream and nobody else: the hub holds a
// plain pointer that the view takes back when it is destroyed.
class DesignView {
 public:
  ~DesignView();
  DesignView(const DesignView&) = delete;
  DesignView& operator=(const DesignView&) = delete;

  struct Mail {
    std::string frames;   // to send, in order
    bool closed = false;  // send these, then end the stream
  };
  // What was put in since the last call; waits up to `limit` while there is nothing.
  Mail take(std::chrono::milliseconds limit);

 private:
  friend class DesignEvents;
  DesignView(DesignEvents& hub, std::string design_id) : hub_(hub), design_id_(std::move(design_id)) {}
  void put(std::string_view frame, bool close);

  DesignEvents& hub_;
  const std::string design_id_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string frames_;
  bool closed_ = false;
};

// What happened to a design, for those who follow the library rather than one design's view
// (the MCP sessions that subscribed to designs).
enum class DesignChange { Created, Changed, Deleted };
using DesignWatcher = std::function<void(const std::string& design_id, DesignChange change)>;

class DesignEvents {
 public:
  explicit DesignEvents(std::size_t max_views = kMaxLiveViews) : max_views_(max_views) {}

  // Adds a watcher, called after every change, creation and deletion, on the thread that made
  // it while the store's change lock is held: it must be quick and must not call the store.
  // Watchers are added before the engine serves.
  void watch(DesignWatcher watcher);
  // A design was made (created or copied): only watchers hear of it, as no view is open yet.
  void created(const std::string& design_id);

  // A new view of a design; nothing when max_views are open or the engine is stopping.
  std::shared_ptr<DesignView> open(const std::string& design_id);
  void publish(const std::string& design_id, std::string_view frame);
  // Puts `frame` in every view of the design and ends them.
  void close_design(const std::string& design_id, std::string_view frame);
  // Ends every view and opens no more: the engine is stopping.
  void close_all();

 private:
  friend class DesignView;
  void forget(const DesignView* view);

  std::mutex mutex_;
  void tell(const std::string& design_id, DesignChange change);

  std::multimap<std::string, DesignView*> views_;
  std::vector<DesignWatcher> watchers_;
  const std::size_t max_views_;
  bool stopping_ = false;
};

// One server-sent event: "event: <name>\ndata: <compact JSON>\n\n".
std::string event_frame(std::string_view name, const Json& data);

// The content provider of an events answer: the snapshot frame, then the view's frames as
// they come, and a ": keep-alive" comment after 15 s without any. It ends when the client
// goes away (checked a few times a second) or when the view is closed.
class ViewStream {
 public:
  ViewStream(std::shared_ptr<DesignView> view, std::string snapshot_frame);
  bool operator()(std::size_t offset, httplib::DataSink& sink) const;

 private:
  struct State {
    std::shared_ptr<DesignView> view;
    std::string pending;  // the snapshot until it is sent
    std::chrono::steady_clock::time_point last_sent;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vorel::engine_program
