/*
 * Cuts the incoming bytes into lines and gathers their data values into events; an unfinished line
 * or event waits in the members, so a chunk may end anywhere.
 */
#include "mcp_stdio/event_stream.h"

namespace vorel::mcp_stdio {

std::expected<std::vector<std::string>, std::string> EventStreamReader::feed(std::string_view bytes) {
  std::vector<std::string> events;
  for (char c : bytes) {
    // A line ends at CR, LF or CR LF.
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    // Outlives the call: a CR LF split between two chunks would otherwise count as an extra blank
    // line and end the event early.
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      take_line(line_, events);
      line_.clear();
      continue;
    }
    line_ += c;
    if (line_.size() + data_.size() > max_event_bytes_)
      return std::unexpected("an event of the stream is larger than " + std::to_string(max_event_bytes_) + " bytes");
  }
  return events;
}

void EventStreamReader::take_line(std::string_view line, std::vector<std::string>& events) {
  if (line.empty()) {
    if (has_data_) events.push_back(std::move(data_));
    // A moved-from string has no promised content.
    data_.clear();
    has_data_ = false;
    return;
  }
  if (!line.starts_with("data")) return;  // comments, event names, ids and retry times
  std::string_view value = line.substr(4);
  if (!value.empty() && value.front() != ':') return;  // another field, such as "dataset"
  if (!value.empty()) value.remove_prefix(1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  // Tests the flag, not the text: "data:" and then "data: x" give "\nx".
  if (has_data_) data_ += '\n';
  data_.append(value);
  has_data_ = true;
}

}  // namespace vorel::mcp_stdio
