// Cuts a byte stream into text lines the way the engine's output is read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorel::engine {

// A line ends at LF; the LF and a CR right before it are removed. A line that is not valid
// UTF-8 ends the stream as unreadable: nothing from it or after it is returned. A line
// longer than kMaxLineBytes keeps its first kMaxLineBytes (cut before a character that
// does not fit) and loses the rest, so output without line feeds cannot use up memory.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 16 * 1024;

  // The lines that the bytes complete, in order. Nothing more once `failed()`.
  std::vector<std::string> feed(std::span<const std::byte> bytes);
  // At end of the stream: the unfinished last line, if it holds anything and is text.
  std::optional<std::string> finish();
  bool failed() const { return failed_; }

 private:
  // The line as it ends: the CR before its LF removed, its cut tidied; false (and failed)
  // when it is not text.
  bool close_line(bool at_line_feed);

  std::string pending_;
  bool cut_ = false;  // the line went on beyond kMaxLineBytes
  bool failed_ = false;
};

}  // namespace vorel::engine
