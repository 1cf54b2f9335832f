// Cuts a byte stream into text lines the way the engine's output is read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorel::engine {

// A line ends at LF; the LF and a CR right before it are removed. A line that is not valid
// UTF-8 ends the stream as unreadable: nothing from it or after it is returned.
class LineSplitter {
 public:
  // The lines that the bytes complete, in order. Nothing more once `failed()`.
  std::vector<std::string> feed(std::span<const std::byte> bytes);
  // At end of the stream: the unfinished last line, if it holds anything and is text.
  std::optional<std::string> finish();
  bool failed() const { return failed_; }

 private:
  std::string pending_;
  bool failed_ = false;
};

}  // namespace vorel::engine
