// The bridge's reader of server-sent events, fed the way a socket delivers bytes.
#include "mcp_stdio/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorel::mcp_stdio {
namespace {

std::vector<std::string> read_in_pieces(const std::string& text, std::size_t piece) {
  EventStreamReader reader(1024);
  std::vector<std::string> events;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    auto got = reader.feed(std::string_view(text).substr(at, piece));
    EXPECT_TRUE(got) << got.error();
    if (got) events.insert(events.end(), got->begin(), got->end());
  }
  return events;
}

TEST(EventStreamReader, GivesTheDataOfEachEventWhereverTheBytesAreSplit) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  } cases[] = {
      {"event: message\ndata: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {": open\n\n: keep-alive\n\ndata: x\n\n", {"x"}},                 // comments only make no event
      {"data: one\r\ndata: two\r\n\r\ndata:three\r\r", {"one\ntwo", "three"}},  // CR LF, CR, no space
      {"id: 7\nretry: 100\ndataset: no\ndata\n\n", {""}},               // other fields; empty data
      {"data: never ended\n", {}},                                      // waits for its blank line
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1u, 3u, 1000u}) EXPECT_EQ(read_in_pieces(c.text, piece), c.events) << c.text;
  }
}

TEST(EventStreamReader, AnEventPastTheLimitIsAnError) {
  EventStreamReader reader(64);
  EXPECT_TRUE(reader.feed("data: " + std::string(40, 'a') + "\n"));
  EXPECT_FALSE(reader.feed("data: " + std::string(40, 'b') + "\n"));
  EventStreamReader lines(64);
  EXPECT_FALSE(lines.feed(std::string(100, 'c')));  // a line without an end
}

}  // namespace
}  // namespace vorel::mcp_stdio
