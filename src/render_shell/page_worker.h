// Hidden pages as the browse jobs see them: each call posts one render job to the event
// loop, which owns every page, and waits for its answer. The error texts are the ones a
// job reports: kAppClosing when the event loop has ended, kNoAnswer when it did not answer
// in time, otherwise the browser's own text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vorel::render_shell {

inline constexpr const char* kAppClosing = "the app is closing";
inline constexpr const char* kNoAnswer = "the webview did not answer";

class PageWorker {
 public:
  virtual ~PageWorker() = default;

  // Opens a hidden page on `address`; succeeds as soon as its browser exists.
  virtual std::expected<void, std::string> open(uint64_t page_id, const std::string& address,
                                                std::chrono::milliseconds wait) = 0;
  // Runs `script` in the page's top document: the JSON text of its value ("" for undefined).
  virtual std::expected<std::string, std::string> evaluate(uint64_t page_id, const std::string& script,
                                                           std::chrono::milliseconds wait) = 0;
  // Closes the page; nothing is awaited.
  virtual void close(uint64_t page_id) = 0;
};

}  // namespace vorel::render_shell
