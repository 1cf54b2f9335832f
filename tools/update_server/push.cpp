#include "push.h"

#include <algorithm>
#include <utility>

namespace vorel::update_server {

PushHub::PushHub(std::chrono::seconds keep_alive, std::size_t max_streams, Log log)
    : keep_alive_(keep_alive), max_streams_(max_streams), log_(std::move(log)) {}

void PushHub::open_stream(httplib::Response& response, std::function<void()> cut) {
  auto stream = std::make_shared<Stream>();
  stream->cut = std::move(cut);
  std::size_t open = 0;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
    if (!stopping && streams_.size() < max_streams_) {
      streams_.push_back(stream);
      open = streams_.size();
    }
  }
  if (open == 0) {
    response.status = 503;
    response.set_content(stopping ? "the server is stopping\n" : "too many open streams\n", "text/plain");
    return;
  }
  log_("stream opened (" + std::to_string(open) + " open)");
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) { return send_next(*stream, sink); },
      [this, stream](bool) { forget(stream); });
}

// One step of a stream: waits for a notice, the end or the keep-alive time, and writes what
// there is. False ends the answer at once: the client is gone or was dropped.
bool PushHub::send_next(Stream& stream, httplib::DataSink& sink) {
  std::string comment;
  std::deque<Notice> notices;
  bool end = false;
  {
    std::unique_lock lock(mutex_);
    auto something = [&] { return !stream.notices.empty() || stream.ended || stopping_; };
    if (stream.greeted) {
      // Looks at the connection every second, so that a client that went away frees its
      // thread (and leaves the count of open streams) without waiting for the keep-alive.
      const auto keep_alive_at = std::chrono::steady_clock::now() + keep_alive_;
      while (!something() && std::chrono::steady_clock::now() < keep_alive_at) {
        const auto look_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (changed_.wait_until(lock, std::min(look_at, keep_alive_at), something)) break;
        lock.unlock();
        const bool open = sink.is_writable();
        lock.lock();
        if (!open) return false;
      }
    } else {
      comment = ": ok\n";  // at once: the client then knows that the stream is open
      stream.greeted = true;
    }
    if (stream.cut_off) return false;
    notices.swap(stream.notices);
    end = stream.ended || stopping_;
    if (comment.empty() && notices.empty() && !end) comment = ": ok\n";
  }
  if (!comment.empty() && !sink.write(comment.data(), comment.size())) return false;
  for (const auto& notice : notices)
    if (!sink.write(notice->data(), notice->size())) return false;
  if (end) sink.done();
  return true;
}

void PushHub::forget(const std::shared_ptr<Stream>& stream) {
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
    open = streams_.size();
  }
  changed_.notify_all();  // for stop(), which waits for the last one
  log_("stream closed (" + std::to_string(open) + " open)");
}

std::size_t PushHub::notify(const std::string& text) {
  const auto notice = std::make_shared<const std::string>("data: " + text + "\n\n");
  std::size_t count = 0, dropped = 0, open = 0;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](const std::shared_ptr<Stream>& stream) {
      if (stream->ended) return false;
      if (stream->notices.size() < kMostWaitingNotices) {
        stream->notices.push_back(notice);
        ++count;
        return false;
      }
      // Its client took none of the last notices: their memory goes now, and the connection
      // with them. Still listed here, the stream's answer has not ended, so its socket is
      // still open to be cut.
      stream->notices.clear();
      stream->ended = stream->cut_off = true;
      if (stream->cut) stream->cut();
      ++dropped;
      return true;
    });
    open = streams_.size();
  }
  changed_.notify_all();
  if (dropped > 0)
    log_("dropped " + std::to_string(dropped) + " streams whose clients took none of their last " +
         std::to_string(kMostWaitingNotices) + " notices (" + std::to_string(open) + " open)");
  return count;
}

std::size_t PushHub::drop() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_)
      if (!std::exchange(stream->ended, true)) ++count;
  }
  changed_.notify_all();
  return count;
}

void PushHub::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  changed_.wait_for(lock, grace, [this] { return streams_.empty(); });
}

}  // namespace vorel::update_server
