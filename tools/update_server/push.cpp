#include "push.h"

#include <algorithm>
#include <utility>

namespace vorel::update_server {

PushHub::PushHub(std::chrono::seconds keep_alive, Log log)
    : keep_alive_(keep_alive), log_(std::move(log)) {}

void PushHub::open_stream(httplib::Response& response) {
  auto stream = std::make_shared<Stream>();
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      response.status = 503;
      return;
    }
    streams_.push_back(stream);
    open = streams_.size();
  }
  log_("stream opened (" + std::to_string(open) + " open)");
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) { return send_next(*stream, sink); },
      [this, stream](bool) { forget(stream); });
}

// One step of a stream: waits for a notice, the end or the keep-alive time, and writes what
// there is. False ends the answer at once: the client is gone.
bool PushHub::send_next(Stream& stream, httplib::DataSink& sink) {
  std::string out;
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
      out = ": ok\n";  // at once: the client then knows that the stream is open
      stream.greeted = true;
    }
    for (const auto& text : stream.notices) out += "data: " + text + "\n\n";
    stream.notices.clear();
    end = stream.ended || stopping_;
    if (out.empty() && !end) out = ": ok\n";
  }
  if (!out.empty() && !sink.write(out.data(), out.size())) return false;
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
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_)
      if (!stream->ended) {
        stream->notices.push_back(text);
        ++count;
      }
  }
  changed_.notify_all();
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
