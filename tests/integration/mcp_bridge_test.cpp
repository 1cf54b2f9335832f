// The bridge loop in-process against a stand-in engine (a real HTTP server on loopback
// whose answers each test chooses), and the `vorel mcp-stdio` process against the real
// engine.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/settings.h"
#include "http/loopback.h"
#include "json/read.h"
#include "mcp_stdio/bridge.h"
#include "test_support.h"

namespace vorel::test {
namespace {

const std::string kToken = std::string(62, 'c') + "0f";

// The type comes last so that answers such as {202, ""} keep the JSON content type, while a case
// about another type names it.
struct Answer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

// An engine stand-in: records every request and answers with `answer(body)`.
class StandInEngine {
 public:
  // The handler runs on the server's own threads, so what it records is guarded by the mutex.
  // Binding happens before the listening thread starts, so port() is already final when the
  // constructor returns and can go straight into the settings.
  explicit StandInEngine(std::function<Answer(const std::string&)> answer) : answer_(std::move(answer)) {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the recording alone and is released before the test's callback runs.
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        auth_.push_back(req.get_header_value("Authorization"));
      }
      Answer a = answer_(req.body);
      res.status = a.status;
      res.set_content(a.body, a.type.c_str());
    });
    port_ = static_cast<uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters: listen_after_bind returns only once the server is stopped, so joining first
  // would wait forever, and destroying a thread that was never joined would terminate the process.
  ~StandInEngine() {
    server_.stop();
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Returns a copy made under the lock, so a test can inspect it without racing the server
  // threads.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> auth() {
    std::lock_guard lock(mutex_);
    return auth_;
  }

 private:
  std::function<Answer(const std::string&)> answer_;
  httplib::Server server_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_, auth_;
};

// Also checks that the bridge returns 0, which holds even when it stops early on bad input. A
// failed check is recorded but the output is still returned for the caller to compare.
std::string bridge(const std::string& input, const std::filesystem::path& data,
                   const std::filesystem::path& resources = "/nonexistent") {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(mcp_stdio::run_bridge(in, out, data, resources), 0);
  return out.str();
}

TEST(Bridge, ForwardsLinesAndTurnsAnswersIntoLines) {
  StandInEngine engine([](const std::string& body) -> Answer {
    // Markers are searched with their quotes and the first match wins. This answer and the
    // whitespace-only one below must produce no output line.
    if (body.find("\"notify\"") != std::string::npos) return {202, ""};
    if (body.find("\"empty\"") != std::string::npos) return {200, " \r\n\t"};
    if (body.find("\"refuse\"") != std::string::npos) return {401, "{}"};
    if (body.find("\"fail\"") != std::string::npos) return {500, "oops", "text/plain"};
    if (body.find("\"overflow\"") != std::string::npos) return {200, "{\"result\":\n 1e400}"};
    if (body.find("\"stream\"") != std::string::npos)
      return {200, "event: message\ndata: {}\n\n", "text/event-stream"};
    // The expected output joins this onto one line and drops the spacing between tokens, yet keeps
    // the key order, the spellings 2.50 and -0.0e-3, and the space inside the string. Parsing into
    // numbers and printing them again would lose those spellings.
    return {200, "{ \"jsonrpc\" : \"2.0\",\n \"result\" : { \"b\" : [1, 2.50, -0.0e-3], \"a\" : \"x y\\\"\" }, \"id\" : 1 }\n"};
  });
  TempDir data;
  ASSERT_TRUE(config::write_settings(data.path(), engine.port(), kToken));

  // Nine non-blank lines give five output lines. The notify and empty requests get blank answers,
  // and the two failures without an id, one of them not JSON, get no error reply because there is
  // no request to reply to. An id of null does count as an id.
  const std::string input =
      "   \t \n"
      "\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notify\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"empty\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"refuse\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"fail\"}\n"
      "not json \"fail\"\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"fail\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":{\"k\":[7]},\"method\":\"stream\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"overflow\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";  // the last line has no LF
  const std::string out = bridge(input, data.path());
  // Replies come in input order, and each error carries the request's id in its original form:
  // string, null, object or number.
  EXPECT_EQ(out,
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32000,\"message\":\"Vorel refused the "
            "request (HTTP 401).\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32000,\"message\":\"Vorel refused the "
            "request (HTTP 500).\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":{\"k\":[7]},\"error\":{\"code\":-32000,\"message\":\"Vorel "
            "answered with something that is not JSON: syntax error while parsing value - invalid "
            "literal; last read: 'e' at line 1 column 1\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32000,\"message\":\"Vorel "
            "answered with something that is not JSON: number overflow parsing '1e400' at line 2 "
            "column 6\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"result\":{\"b\":[1,2.50,-0.0e-3],\"a\":\"x y\\\"\"},\"id\":1}\n");

  const auto bodies = engine.bodies();
  ASSERT_EQ(bodies.size(), 9u);  // blank lines are never sent; everything else is
  // The input line ended in CRLF, so this also checks that the CR is not forwarded.
  EXPECT_EQ(bodies[0], "{\"jsonrpc\":\"2.0\",\"method\":\"notify\"}");
  EXPECT_EQ(bodies[4], "not json \"fail\"");
  EXPECT_EQ(bodies[8], "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
  for (const auto& a : engine.auth()) EXPECT_EQ(a, "Bearer " + kToken);
}

TEST(Bridge, HugeLinesPassUnchangedAndInvalidUtf8EndsTheBridge) {
  // Answering with the size shows in the output how many bytes arrived, without echoing megabytes
  // back.
  StandInEngine engine([](const std::string& body) -> Answer {
    return {200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"size\":" + std::to_string(body.size()) + "}}"};
  });
  TempDir data;
  ASSERT_TRUE(config::write_settings(data.path(), engine.port(), kToken));
  const std::string big = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":{\"s\":\"" +
                          std::string(5 << 20, 'q') + "\u00e9\"}}";
  // Deep nesting must not exhaust the stack anywhere on the way.
  const std::string deep = "{\"id\":1,\"x\":" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + "}";
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the bridge
  // ends at the third line. The second copy of the big line is therefore never sent, leaving two
  // answers and two bodies.
  const std::string out = bridge(big + "\n" + deep + "\n\xc3\x28 bad\n" + big + "\n", data.path());
  EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"size\":" + std::to_string(big.size()) + "}}\n" +
                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"size\":" + std::to_string(deep.size()) + "}}\n");
  const auto bodies = engine.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of more than 5 MiB
  // each.
  EXPECT_TRUE(bodies[0] == big);
}

// No answer and no line, whatever bytes it holds, ends the bridge: every error reply is
// JSON text, and the ping after them is still answered.
TEST(Bridge, HostileAnswersAndLinesNeverEndIt) {
  StandInEngine engine([](const std::string& body) -> Answer {
    if (body.find("\"png\"") != std::string::npos) return {200, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "image/png"};
    if (body.find("\"latin\"") != std::string::npos) return {200, "\xe9t\xe9", "text/plain"};
    // Built by concatenation because a plain literal would end at the NUL. The valid {} in front
    // must not be taken as the whole answer.
    if (body.find("\"nul\"") != std::string::npos) return {200, std::string("{}") + '\0' + "{\"x\":1} junk"};
    if (body.find("\"bom\"") != std::string::npos) return {200, "\xEF\xBB\xBF{\"id\": 4}"};
    // A reply that quoted this whole run of letters would break the 400-byte limit checked below.
    if (body.find("\"long\"") != std::string::npos) return {200, "[" + std::string(20'000, 't') + "]"};
    return {200, "{\"id\":1,\"result\":{}}"};
  });
  TempDir data;
  ASSERT_TRUE(config::write_settings(data.path(), engine.port(), kToken));
  const std::string deep_id = std::string(70'000, '[') + std::string(70'000, ']');
  const std::string input = "{\"id\":1,\"method\":\"png\"}\n{\"id\":2,\"method\":\"latin\"}\n"
                            "{\"id\":3,\"method\":\"nul\"}\n{\"id\":4,\"method\":\"bom\"}\n"
                            "{\"id\":5,\"method\":\"long\"}\n{\"id\":" + deep_id + ",\"method\":\"png\"}\n"
                            "{\"id\":6,\"method\":\"ping\"}\n";
  std::istringstream lines(bridge(input, data.path()));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  ASSERT_EQ(out.size(), 6u);  // the deep id is not kept, so that line has no error reply
  for (const auto& line : out) {
    EXPECT_TRUE(json::check_json(line)) << line;
    EXPECT_LT(line.size(), 400u) << line;
  }
  EXPECT_TRUE(out[0].starts_with("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"Vorel answered "
                                 "with something that is not JSON: ")) << out[0];
  EXPECT_NE(out[1].find("\"id\":2,\"error\""), std::string::npos) << out[1];
  EXPECT_NE(out[2].find("\"id\":3,\"error\""), std::string::npos) << out[2];
  EXPECT_EQ(out[3], "{\"id\":4}");  // without the byte-order mark, which AI apps' readers refuse
  EXPECT_NE(out[4].find("\"id\":5,\"error\""), std::string::npos) << out[4];
  EXPECT_EQ(out[5], "{\"id\":1,\"result\":{}}");
}

TEST(Bridge, StartFailuresAreRepliedToRequestsOnly) {
  TempDir data;
  TempDir resources;  // no engine in it
  // The second line has no id, so the same start failure produces no reply for it.
  const std::string out =
      bridge("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n",
             data.path(), resources.path());
  const std::string expected_message = "Vorel could not start its engine. The Vorel engine is missing: " +
                                       (resources.path() / "vorel-engine").string() + " was not found.";
  EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":-32000,\"message\":\"" +
                     expected_message + "\"}}\n");

  // A resources path that is not UTF-8 reaches the message too: the reply stays JSON.
  const auto latin = resources.path() / "caf\xe9";
  std::filesystem::create_directories(latin);
  // Two requests must give exactly two lines. The lone byte E9 in the folder name is not valid
  // UTF-8 and is expected as U+FFFD, the bytes EF BF BD.
  const std::string replied = bridge("{\"id\":7}\n{\"id\":8}\n", data.path(), latin);
  EXPECT_EQ(std::count(replied.begin(), replied.end(), '\n'), 2) << replied;
  EXPECT_NE(replied.find("caf\xEF\xBF\xBD"), std::string::npos) << replied;
}

}  // namespace
}  // namespace vorel::test
