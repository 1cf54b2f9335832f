/*
 * Collects bytes in one pending line that lives across calls, so a line may arrive in any number
 * of pieces. feed() closes the line at each LF, and finish() closes what is left at the end of the
 * stream. Both go through close_line, which tidies the line before checking its encoding.
 */
#include "engine/line_splitter.h"

#include <algorithm>

#include "platform/utf8.h"

namespace vorel::engine {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops a character that the cut left without all of its bytes.
void drop_partial_character(std::string& text) {
  // Steps back over continuation bytes to the lead byte. With E2 82 left of E2 82 AC, the lead
  // asks for 3 bytes, 2 are there, and both go.
  std::size_t start = text.size();
  while (start > 0 && is_continuation(text[start - 1])) --start;
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - (start - 1) < length) text.resize(start - 1);
}

}  // namespace

bool LineSplitter::close_line(bool at_line_feed) {
  // The last byte kept of a cut line did not stand before the LF, so a CR there is content and
  // stays.
  if (cut_) drop_partial_character(pending_);
  else if (at_line_feed && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  cut_ = false;
  if (platform::is_valid_utf8(pending_)) return true;
  failed_ = true;
  pending_.clear();
  return false;
}

std::vector<std::string> LineSplitter::feed(std::span<const std::byte> bytes) {
  std::vector<std::string> lines;
  if (failed_) return lines;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const char* end = data + bytes.size();
  while (data != end) {
    const char* lf = std::find(data, end, '\n');
    // Cannot wrap: pending_ never grows beyond kMaxLineBytes, as each append is limited to this
    // room.
    const std::size_t room = kMaxLineBytes - pending_.size();
    const std::size_t run = static_cast<std::size_t>(lf - data);
    pending_.append(data, std::min(run, room));
    if (run > room) cut_ = true;
    if (lf == end) break;
    data = lf + 1;
    if (!close_line(true)) break;
    lines.push_back(std::move(pending_));
    pending_.clear();
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (failed_ || pending_.empty()) return std::nullopt;
  if (!close_line(false)) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  return line;
}

}  // namespace vorel::engine
