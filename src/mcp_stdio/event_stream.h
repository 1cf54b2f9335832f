// Server-sent events as they arrive: the data of each event, whole.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::mcp_stdio {

class EventStreamReader {
 public:
  explicit EventStreamReader(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

  // The data of every event that the bytes complete (lines joined by LF, as the format says);
  // events without data are left out. An error when an event or a line grows past the limit.
  std::expected<std::vector<std::string>, std::string> feed(std::string_view bytes);

 private:
  void take_line(std::string_view line, std::vector<std::string>& events);

  const std::size_t max_event_bytes_;
  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;
};

}  // namespace vorel::mcp_stdio
