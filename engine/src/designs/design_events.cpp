#include "designs/design_events.h"

namespace vorel::engine_program {

namespace {

constexpr std::size_t kMaxBacklogBytes = 32u << 20;
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a quiet stream looks whether its client is still there.
constexpr auto kPoll = std::chrono::milliseconds(200);

}  // namespace

DesignView::~DesignView() { hub_.forget(this); }

DesignView::Mail DesignView::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, limit, [this] { return !frames_.empty() || closed_; });
  Mail mail{std::move(frames_), closed_};
  frames_.clear();
  return mail;
}

void DesignView::put(std::string_view frame, bool close) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (frames_.size() + frame.size() > kMaxBacklogBytes) {
      // The client has stopped reading: end its stream rather than hold everything for it.
      frames_.clear();
      closed_ = true;
    } else {
      frames_ += frame;
      closed_ = close;
    }
  }
  wake_.notify_all();
}

std::shared_ptr<DesignView> DesignEvents::open(const std::string& design_id) {
  std::lock_guard lock(mutex_);
  if (stopping_ || views_.size() >= max_views_) return nullptr;
  std::shared_ptr<DesignView> view(new DesignView(*this, design_id));
  views_.emplace(design_id, view.get());
  return view;
}

void DesignEvents::watch(DesignWatcher watcher) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(std::move(watcher));
}

void DesignEvents::created(const std::string& design_id) { tell(design_id, DesignChange::Created); }

void DesignEvents::publish(const std::string& design_id, std::string_view frame) {
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = views_.equal_range(design_id);
    for (auto at = first; at != last; ++at) at->second->put(frame, false);
  }
  tell(design_id, DesignChange::Changed);
}

void DesignEvents::close_design(const std::string& design_id, std::string_view frame) {
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = views_.equal_range(design_id);
    for (auto at = first; at != last; ++at) at->second->put(frame, true);
  }
  tell(design_id, DesignChange::Deleted);
}

void DesignEvents::tell(const std::string& design_id, DesignChange change) {
  // The list is only added to before serving starts, so it is read without the lock, and a
  // watcher that takes locks of its own cannot meet ours.
  for (const auto& watcher : watchers_) watcher(design_id, change);
}

void DesignEvents::close_all() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& [id, view] : views_) view->put("", true);
}

void DesignEvents::forget(const DesignView* view) {
  std::lock_guard lock(mutex_);
  auto [first, last] = views_.equal_range(view->design_id_);
  for (auto at = first; at != last; ++at) {
    if (at->second == view) {
      views_.erase(at);
      return;
    }
  }
}

std::string event_frame(std::string_view name, const Json& data) {
  // Compact JSON holds no line break: the data is one line whatever the texts inside it.
  return "event: " + std::string(name) + "\ndata: " + json_text(data) + "\n\n";
}

ViewStream::ViewStream(std::shared_ptr<DesignView> view, std::string snapshot_frame)
    : state_(std::make_shared<State>(State{std::move(view), std::move(snapshot_frame), {}})) {}

bool ViewStream::operator()(std::size_t, httplib::DataSink& sink) const {
  State& state = *state_;
  const auto now = std::chrono::steady_clock::now();
  if (!state.pending.empty()) {
    std::string first = std::move(state.pending);
    state.pending.clear();
    state.last_sent = now;
    return sink.write(first.data(), first.size());
  }
  // False once the client has closed its side or its socket stays full past the write
  // time-out: either way nobody reads this stream any more.
  if (!sink.is_writable()) return false;
  DesignView::Mail mail = state.view->take(kPoll);
  if (!mail.frames.empty()) {
    if (!sink.write(mail.frames.data(), mail.frames.size())) return false;
    state.last_sent = std::chrono::steady_clock::now();
  } else if (now - state.last_sent >= kKeepAlive) {
    static constexpr std::string_view keep_alive = ": keep-alive\n\n";
    if (!sink.write(keep_alive.data(), keep_alive.size())) return false;
    state.last_sent = now;
  }
  if (mail.closed) sink.done();
  return true;
}

}  // namespace vorel::engine_program
