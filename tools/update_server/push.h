// The push stream: shells keep GET /api/update/stream open and take every "data:" line as a
// reason to check for a release at once. Notices come from the publisher (notify); drop ends
// every open stream, so that a shell's reconnect can be watched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

  // `keep_alive`: the longest silence on a stream before the comment line ": ok" is sent
  // again; shells give up on a stream that stays silent for 90 seconds.
  PushHub(std::chrono::seconds keep_alive, Log log);

  // Answers a stream request: ": ok" at once, then notices and keep-alive comments until the
  // stream is dropped, the server stops or the client goes away. Each open stream holds one
  // of the server's threads.
  void open_stream(httplib::Response& response);

  // Queues "data: <text>" on every open stream; returns how many. The text is one line.
  std::size_t notify(const std::string& text);
  // Ends every open stream (an orderly end of the body); returns how many.
  std::size_t drop();
  // Ends every stream in order and refuses new ones, and waits up to `grace` until their
  // answers are complete: the server's own stop would cut them off without their end.
  void stop(std::chrono::milliseconds grace);

 private:
  struct Stream {
    std::vector<std::string> notices;
    bool greeted = false;
    bool ended = false;
  };

  bool send_next(Stream& stream, httplib::DataSink& sink);
  void forget(const std::shared_ptr<Stream>& stream);

  const std::chrono::seconds keep_alive_;
  const Log log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

}  // namespace vorel::update_server
