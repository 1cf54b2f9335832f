#include "engine/line_splitter.h"

#include <algorithm>

#include "platform/utf8.h"

namespace vorel::engine {

std::vector<std::string> LineSplitter::feed(std::span<const std::byte> bytes) {
  std::vector<std::string> lines;
  if (failed_) return lines;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const char* end = data + bytes.size();
  while (data != end) {
    const char* lf = std::find(data, end, '\n');
    pending_.append(data, lf);
    if (lf == end) break;
    data = lf + 1;
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    if (!platform::is_valid_utf8(pending_)) {
      failed_ = true;
      pending_.clear();
      break;
    }
    lines.push_back(std::move(pending_));
    pending_.clear();
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (failed_ || pending_.empty()) return std::nullopt;
  if (!platform::is_valid_utf8(pending_)) {
    failed_ = true;
    return std::nullopt;
  }
  std::string line = std::move(pending_);
  pending_.clear();
  return line;
}

}  // namespace vorel::engine
