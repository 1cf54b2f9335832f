// The push stream: shells keep GET /api/update/stream open and take every "data:" line as a
// reason to check for a release at once. Notices come from the publisher (notify); drop ends
// every open stream, so that a shell's reconnect can be watched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

namespace vorel::update_server {

class PushHub {
 public:
  using Log = std::function<void(const std::string&)>;

  // Notices that wait for one stream, at most: a subscriber that lets more pile up (one
  // that stopped reading) is dropped rather than kept in memory.
  static constexpr std::size_t kMostWaitingNotices = 16;

  // `keep_alive`: the longest silence on a stream before the comment line ": ok" is sent
  // again; shells give up on a stream that stays silent for 90 seconds. `max_streams`: the
  // most streams open at once; each holds one of the server's threads.
  PushHub(std::chrono::seconds keep_alive, std::size_t max_streams, Log log);

  // Answers a stream request: ": ok" at once, then notices and keep-alive comments until the
  // stream is dropped, the server stops or the client goes away; 503 when `max_streams` are
  // open. `cut` ends the stream's connection from any thread, even while a write to it waits
  // for the client.
  void open_stream(httplib::Response& response, std::function<void()> cut);

  // Queues "data: <text>" on every open stream; returns how many took it. The text is one
  // line.
  std::size_t notify(const std::string& text);
  // Ends every open stream (an orderly end of the body); returns how many.
  std::size_t drop();
  // Ends every stream in order and refuses new ones, and waits up to `grace` until their
  // answers are complete: the server's own stop would cut them off without their end.
  void stop(std::chrono::milliseconds grace);

 private:
  using Notice = std::shared_ptr<const std::string>;  // one copy, whatever the number of streams

  struct Stream {
    std::function<void()> cut;
    std::deque<Notice> notices;
    bool greeted = false;
    bool ended = false;
    bool cut_off = false;  // dropped for falling behind: no orderly end
  };

  bool send_next(Stream& stream, httplib::DataSink& sink);
  void forget(const std::shared_ptr<Stream>& stream);

  const std::chrono::seconds keep_alive_;
  const std::size_t max_streams_;
  const Log log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

}  // namespace vorel::update_server
