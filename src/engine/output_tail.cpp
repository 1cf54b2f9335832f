/*
 * Keeps the newest lines in a deque under one lock and hands out copies, so a reader's result
 * stays fixed while lines are still being added.
 */
#include "engine/output_tail.h"

namespace vorel::engine {

void OutputTail::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string OutputTail::joined() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) {
    // Compares addresses, not text, so a later line equal to the first still gets its separator.
    if (&line != &lines_.front()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace vorel::engine
