// The engine's last output lines, kept to explain a start that failed.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vorel::engine {

// At most kMaxLines lines from both output streams, oldest first. Shared by the two pump
// threads and the starting thread; every operation takes the lock.
class OutputTail {
 public:
  static constexpr std::size_t kMaxLines = 20;

  // Adds a line at the end, dropping the oldest one when the tail is full.
  void append(std::string line);
  std::vector<std::string> lines() const;
  // The lines joined with one LF each, none after the last.
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace vorel::engine
