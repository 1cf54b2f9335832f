// Designs through the real engine process: change batches and versions, the files on disk
// (old, damaged and newer ones, and a kill in the middle of a write), the assets folder, the
// element tools of MCP, live views over server-sent events, and pictures of designs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_process.h"
#include "engine_test_folders.h"
#include "platform/tcp.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vorel::test::eventually;
using vorel::test::read_text;
using vorel::test::write_text;

// Given to the engine as VOREL_MCP_TOKEN by start() and sent back as the Bearer credential by
// client(), call_tool() and EventStream. All of them must use the same value, or the engine
// refuses them before a test reaches what it checks.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A live view as a page holds one: a plain connection to the events route, read as the
// bytes come in.
class EventStream {
 public:
  // One block of the stream: the text after "event: " and the JSON after "data: ". Data that does
  // not parse becomes a discarded value and throws nothing, so the comparison in the test fails
  // instead.
  struct Event {
    std::string name;
    Json data;
  };

  // Connects and sends the request but reads nothing; the answer is only taken in by status(),
  // next() and ends(). Failures are recorded with EXPECT because the ASSERT macros return from the
  // function and cannot be used in a constructor.
  EventStream(std::uint16_t port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without a Connection: close header the connection may stay open after the answer, so the end
    // of a stream has to be recognised by its last chunk as well as by a close.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + kToken +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a connection the engine has closed into an error; otherwise
    // SIGPIPE would end the whole test program.
    EXPECT_EQ(send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ~EventStream() { leave(); }
  // The object owns its descriptor, and a copy would close it a second time. Moving is ruled out
  // too, so tests that keep a list of views hold them by unique_ptr.
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The status of the answer; 0 when none came in time.
  int status(std::chrono::milliseconds limit = 10s) {
    // Once the headers are in, this returns at once, however often it is called; any events that
    // came with them stay in body_ for next().
    read_until([this] { return headers_done_; }, limit);
    return status_;
  }
  // The next event, comments skipped; nothing when none came in time.
  std::optional<Event> next(std::chrono::milliseconds limit = 10s) {
    // The condition itself takes the event and keeps it, and read_until stops at the first true,
    // so no event is taken and lost. It is tried before any polling, so an event that arrived
    // along with an earlier one is returned without waiting.
    std::optional<Event> event;
    read_until([&] { return (event = take_event()).has_value(); }, limit);
    return event;
  }
  // Whether the engine ended the answer (last chunk sent, or connection closed) in time.
  bool ends(std::chrono::milliseconds limit = 10s) {
    // Reading goes on into body_ while waiting, so events that come before the end can still be
    // taken afterwards.
    return read_until([this] { return finished_ || closed_; }, limit);
  }
  // The whole decoded body, including events already taken: taking one moves used_ and erases
  // nothing. For a refused view this is the JSON error.
  const std::string& body() const { return body_; }
  // Setting fd_ to -1 makes a second call harmless, which matters because the destructor calls
  // this again after a test has left a view by hand.
  void leave() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Ends only the sending side: the engine sees the end of the client's input while this side
  // could still receive.
  void half_close() { shutdown(fd_, SHUT_WR); }

 private:
  // The one place that reads the socket. It checks the condition first, then waits for bytes no
  // longer than what is left of the limit, appends them to raw_ and lets decode() sort them before
  // the condition is tried again. Nothing is dropped on a timeout, so a later call carries on
  // where this one stopped.
  template <typename Done>
  bool read_until(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Asks once more instead of returning false, because bytes received just before the close or
      // the deadline may already satisfy the condition.
      if (closed_ || left.count() <= 0) return done();
      pollfd wait{fd_, POLLIN, 0};
      // Covers a timeout and an interrupted poll alike; the loop then works out the remaining time
      // anew and ends by the deadline.
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both mean that
      // nothing more will come.
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      raw_.append(buffer, static_cast<size_t>(n));
      decode();
    }
    return true;
  }

  // Moves what is complete from raw_ to body_ and leaves the rest for the next read, since a recv
  // may end in the middle of the headers, of a chunk's size line or of its data. It can be called
  // after any number of bytes.
  void decode() {
    if (!headers_done_) {
      auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      // "HTTP/1.1 " takes nine characters, so the three digits of the status begin at offset 9.
      status_ = std::stoi(raw_.substr(9, 3));
      chunked_ = raw_.substr(0, end).find("Transfer-Encoding: chunked") != std::string::npos;
      raw_.erase(0, end + 4);
      headers_done_ = true;
    }
    // A body that is not chunked has no end mark this reader looks at: finished_ stays false, and
    // ends() then has to wait for the connection to close.
    if (!chunked_) {
      body_ += raw_;
      raw_.clear();
      return;
    }
    while (true) {
      auto line_end = raw_.find("\r\n");
      if (line_end == std::string::npos) return;
      // The size line is hexadecimal: "1a" announces 26 bytes.
      const size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
      // A chunk is taken only when its data and the line end after it are all there. For
      // "5\r\nhello\r\n" line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed.
      if (raw_.size() < line_end + 2 + size + 2) return;
      // The empty chunk ends the answer. It is left in raw_, so a further call comes to this same
      // point and changes nothing.
      if (size == 0) {
        finished_ = true;
        return;
      }
      body_ += raw_.substr(line_end + 2, size);
      raw_.erase(0, line_end + 2 + size + 2);
    }
  }

  // Events are separated by a blank line. A block without its closing blank line is still on its
  // way, so nothing is returned and used_ stays put until the rest arrives.
  std::optional<Event> take_event() {
    while (true) {
      auto end = body_.find("\n\n", used_);
      if (end == std::string::npos) return std::nullopt;
      std::string block = body_.substr(used_, end - used_);
      used_ = end + 2;
      Event event;
      std::string data;
      // At the last line stop is the block's size, so start becomes size + 1 and the loop ends; an
      // empty block runs through once.
      for (size_t start = 0; start <= block.size();) {
        size_t stop = block.find('\n', start);
        if (stop == std::string::npos) stop = block.size();
        std::string line = block.substr(start, stop - start);
        if (line.starts_with("event: ")) event.name = line.substr(7);
        if (line.starts_with("data: ")) data += line.substr(6);
        start = stop + 1;
      }
      if (event.name.empty()) continue;  // a comment such as ": keep-alive"
      event.data = Json::parse(data, nullptr, false);
      return event;
    }
  }

  int fd_ = -1;
  std::string raw_, body_;
  // Offset in body_ just past the last block looked at, whether it was an event or a comment.
  size_t used_ = 0;
  int status_ = 0;
  // finished_ means the last chunk came, closed_ that the connection is gone. They are kept apart
  // because the engine can end an answer and leave the connection open.
  bool headers_done_ = false, chunked_ = false, finished_ = false, closed_ = false;
};

// What the engine answers to `request`, sent as it is, up to the end of the connection.
std::string raw_answer(std::uint16_t port, const std::string& request) {
  // Goes below httplib so that a test can send a request no well-behaved client would. The request
  // should make the engine close the connection; otherwise the loop ends only when the 10 s
  // receive timeout turns into an error, which value_or(0) treats as the end.
  auto stream = vorel::platform::TcpStream::connect_loopback(port, 5s);
  if (!stream || !stream->set_timeouts(10s, 10s)) return "";
  // A single send has to take the whole request; the rest of a partial one is not sent, the check
  // fails instead.
  EXPECT_TRUE(stream->send_some(std::as_bytes(std::span(request))).value_or(0) == request.size());
  std::string answer;
  std::array<std::byte, 4096> buffer;
  for (std::size_t got; (got = stream->receive_some(buffer).value_or(0)) > 0;)
    answer.append(reinterpret_cast<const char*>(buffer.data()), got);
  return answer;
}

// Puts the element at the top, as no index is given; tests that need another place write the op
// out.
Json add(const Json& element) { return {{"op", "add"}, {"element", element}}; }

// 67,108,864 bytes, measured against the size of the design's file and not against the text its
// elements hold.
constexpr std::size_t kMaxDesignBytes = 64u << 20;
// Compared whole with the route's error and with the tool's text, so both have to use exactly
// these words.
const std::string kCapError =
    "This would make the design's file larger than 64 MiB, the most a design may hold; nothing was changed.";

// A text element holding 64 KiB, the most an element may, that differs from one n to the next.
Json long_text_element(int n) {
  // Only lower-case letters are used, so JSON has nothing to escape and the text takes 65,536
  // bytes in the file too. For n = 0 it starts "ahov", for n = 1 "bipw"; n and n + 26 share their
  // text and differ in id.
  std::string text(65536, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(n)) % 26);
  return {{"id", "t" + std::to_string(n)}, {"type", "text"}, {"text", std::move(text)}};
}

// A line of /proc/<pid>/status in KiB: VmRSS (resident now), VmHWM (resident at most),
// VmSize (address space).
long status_kib(pid_t pid, std::string_view key) {
  // The colon after the key is checked so that a longer name with the same beginning does not
  // match. stol skips the blanks before the number and stops at the unit. A missing line gives -1,
  // as does a status file without memory lines.
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key) && line[key.size()] == ':') return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Caps the address space of a running process above what it has mapped now, as
// `prlimit --pid <pid> --as=<soft>:unlimited` does; the soft limit can be raised again.
void cap_address_space(pid_t pid, std::size_t headroom) {
  // VmSize is in KiB, hence the factor of 1024 before the headroom in bytes is added. A failed
  // ASSERT here returns from this helper only, not from the test that called it.
  const rlimit cap{static_cast<rlim_t>(status_kib(pid, "VmSize")) * 1024 + headroom, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &cap, nullptr), 0) << std::strerror(errno);
}
// The set object holds just the keys to change; the tests below rely on the others staying as they
// are.
Json update(const std::string& id, const Json& set) { return {{"op", "update"}, {"id", id}, {"set", set}}; }
// Parentheses in Json(ops) convert the vector itself, so an empty one becomes an empty list;
// braces would wrap it in another array. The default client name is what views see as the origin
// of the change.
Json batch(const std::vector<Json>& ops, const std::string& client = "test") {
  return {{"client", client}, {"ops", Json(ops)}};
}

// There is no SetUp that starts the engine: each test calls start() when its folders are ready,
// since some need files in place before the engine first looks. api() and change() check the
// status and hand back the parsed answer, while file_of() leads to the bytes on disk, so a test
// can compare what the engine says with what it stored.
class DesignsTest : public ::testing::Test {
 protected:
  void start() {
    // Replaces the process of an earlier call and keeps the data folder, which is how the kill
    // tests bring the engine back over what the dead one left. The port is picked anew each time,
    // so port_ must be read again and a client made before the restart is of no use.
    engine_.emplace(std::map<std::string, std::string>{
        {"PORT", "0"}, {"VOREL_DATA", data_.string()}, {"VOREL_MCP_TOKEN", kToken}, {"VOREL_APP_VERSION", "9.8.7"}});
    port_ = engine_->ready_port();
  }

  // A client of the engine's own user: every request carries the token unless it names
  // an Authorization of its own.
  httplib::Client client() const {
    // Made anew for each request and never shared, so threads of a test can each send without a
    // lock; the port is the one of the last start().
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    c.set_bearer_token_auth(kToken);
    return c;
  }

  // A request of the page's API that must answer `status` with JSON.
  Json api(const std::string& method, const std::string& path, int status, const std::string& body = "") {
    // The checks here do not stop the test; when no answer came at all the result is null. It
    // demands the JSON content type as well, so pictures, asset files and event streams are
    // fetched with client() directly. Long bodies are cut to 300 bytes in messages.
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!body.empty()) request.set_header("Content-Type", "application/json");
    auto answer = client().send(request);
    EXPECT_TRUE(answer) << method << " " << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, status) << method << " " << path << " " << body.substr(0, 300) << " -> "
                                      << answer->body.substr(0, 300);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
    return Json::parse(answer->body, nullptr, false);
  }

  // A new design has version 1 and no elements, which is where the version numbers in these tests
  // start: the first accepted batch gives 2.
  std::string create(const std::string& name = "Poster") {
    return api("POST", "/api/designs", 201, Json({{"name", name}, {"width", 800}, {"height", 600}}).dump())["id"];
  }
  // One call is one batch and so one version, however many ops it holds. With a status other than
  // 200 the result is the error object.
  Json change(const std::string& id, const std::vector<Json>& ops, int status = 200, const std::string& client = "test") {
    return api("POST", "/api/designs/" + id + "/changes", status, batch(ops, client).dump());
  }
  Json design(const std::string& id) { return api("GET", "/api/designs/" + id, 200); }
  // Tests use this to compare bytes before and after, and to put files in place that the API would
  // not write.
  fs::path file_of(const std::string& id) const { return data_ / "designs" / (id + ".json"); }
  std::string events_path(const std::string& id) const { return "/api/designs/" + id + "/events"; }

  // A tool that fails still answers with a result whose isError is true and whose content holds
  // the reason, so callers look there and not at an HTTP status.
  Json call_tool(const std::string& name, const Json& arguments) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
    auto answer = client().Post("/mcp", {{"Authorization", "Bearer " + kToken}}, request.dump(), "application/json");
    EXPECT_TRUE(answer);
    if (!answer) return nullptr;
    return Json::parse(answer->body)["result"];
  }

  std::string access_log() const { return read_text(data_ / "engine-access.log"); }

  // Members are destroyed in reverse order, so the engine is gone before its folder is removed.
  vorel::test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  std::optional<vorel::test::EngineProcess> engine_;
  std::uint16_t port_ = 0;
};

// ---- Change batches -----------------------------------------------------------------------

TEST_F(DesignsTest, ChangeBatchesApplyWholeOrNotAtAllAndCountVersions) {
  start();
  const std::string id = create();
  // Rotations are brought into one turn: -90 becomes 270, and 725 becomes 725 - 2 * 360 = 5. The
  // text is the only one with an index, and 0 puts it below the box added before it.
  Json first = change(id, {add({{"id", "box"}, {"type", "rect"}, {"fill", "#ABCDEF"}, {"rotation", -90}, {"x", 10.5}}),
                           {{"op", "add"}, {"element", {{"type", "text"}, {"text", "Hi\nthere"}, {"font", {{"size", 20}}}}}, {"index", 0}},
                           add({{"id", "rule"}, {"type", "line"}}),
                           add({{"id", "dot"}, {"type", "ellipse"}, {"opacity", 0.5}, {"rotation", 725}}),
                           {{"op", "design"}, {"set", {{"background", "#000"}, {"name", " Renamed "}}}}});
  // Five ops and one new version: 1 from the creation, 2 from this batch.
  ASSERT_EQ(first["version"], 2) << first;
  ASSERT_EQ(first["elements"].size(), 4u);
  // The whole element is compared, so this also pins the defaults and the lower-cased colour.
  // ordered_json compares its keys in order, which makes their sequence part of the check.
  EXPECT_EQ(first["elements"][0], Json({{"id", "box"}, {"type", "rect"}, {"x", 10.5}, {"y", 0}, {"width", 100}, {"height", 100},
                                        {"rotation", 270}, {"opacity", 1}, {"fill", "#abcdef"}, {"stroke", "none"},
                                        {"strokeWidth", 0}, {"radius", 0}, {"hidden", false}, {"locked", false},
                                        {"name", ""}, {"version", 1}}));
  const Json text = first["elements"][1];
  const std::string text_id = text["id"];
  // An element sent without an id gets one of "e-" and twelve more characters.
  EXPECT_TRUE(text_id.starts_with("e-") && text_id.size() == 14) << text_id;
  EXPECT_EQ(text["fill"], "#111111");
  EXPECT_EQ(text["font"], Json({{"family", "sans-serif"}, {"size", 20}, {"weight", 400}, {"style", "normal"}, {"align", "left"}}));
  EXPECT_EQ(text["lineHeight"], 1.2);
  EXPECT_EQ(text["letterSpacing"], 0);
  EXPECT_EQ(text["text"], "Hi\nthere");
  EXPECT_EQ(first["elements"][2]["stroke"], "#111111");
  EXPECT_EQ(first["elements"][2]["strokeWidth"], 4);
  EXPECT_EQ(first["elements"][3]["rotation"], 5);

  Json stored = design(id);
  EXPECT_EQ(stored["version"], 2);
  // The blanks around the sent name are gone, while the short colour #000 is kept short.
  EXPECT_EQ(stored["name"], "Renamed");
  EXPECT_EQ(stored["background"], "#000");
  // Positions in the list are the stacking order; the answer to a batch follows the order of its
  // ops instead, so order is checked on the stored design.
  auto ids = [](const Json& d) {
    std::vector<std::string> list;
    for (const auto& element : d["elements"]) list.push_back(element["id"]);
    return list;
  };
  EXPECT_EQ(ids(stored), (std::vector<std::string>{text_id, "box", "rule", "dot"}));

  // Two updates of one element count twice; moves clamp; untouched elements keep their version.
  Json second = change(id, {update("box", {{"width", 50}}), update("box", {{"fill", "none"}}),
                            {{"op", "move"}, {"id", "box"}, {"index", 99}}, {{"op", "remove"}, {"id", "rule"}},
                            {{"op", "move"}, {"id", "dot"}, {"index", -5}}});
  // The ops run one after another from text, box, rule, dot. Moving box to 99 clamps to the end:
  // text, rule, dot, box. Removing rule leaves text, dot, box, and moving dot to -5 clamps to 0:
  // dot, text, box.
  EXPECT_EQ(second["version"], 3);
  // The answer lists only the box, once, though two ops updated it: 1 + 2 gives its version 3. The
  // moved dot is not listed, since a move changes no element.
  ASSERT_EQ(second["elements"].size(), 1u);
  EXPECT_EQ(second["elements"][0]["version"], 3);
  EXPECT_EQ(second["elements"][0]["width"], 50);
  stored = design(id);
  EXPECT_EQ(ids(stored), (std::vector<std::string>{"dot", text_id, "box"}));
  EXPECT_EQ(stored["elements"][1]["version"], 1);

  // A later op that fails undoes the earlier ones of its batch: the file is not touched.
  const std::string before = read_text(file_of(id));
  // Each case pairs an op that would succeed alone with a second one that fails, so any trace of
  // the first in the file would show a batch applied in part.
  struct Case {
    std::vector<Json> ops;
    int status;
    std::string error;
  };
  // Errors about an op's content name its place counted from zero, so the second op is ops[1]; a
  // missing element is named by its id instead. The statuses separate unknown (404), invalid (400)
  // and already taken (409).
  for (const auto& c : std::vector<Case>{
           {{update("box", {{"x", 1}}), update("ghost", Json::object())}, 404, "no element \"ghost\""},
           {{add({{"type", "rect"}}), add({{"type", "rect"}, {"width", -1}})}, 400,
            "ops[1]: width must be a number from 0 to 100000"},
           {{{{"op", "remove"}, {"id", "box"}}, add({{"id", "dot"}, {"type", "rect"}})}, 409,
            "ops[1]: an element with id \"dot\" is already on the design"},
           {{update("box", {{"x", 2}}), {{"op", "design"}, {"set", {{"width", 0}}}}}, 400,
            "ops[1]: width must be a whole number from 1 to 16384"},
       }) {
    EXPECT_EQ(change(id, c.ops, c.status)["error"], c.error) << Json(c.ops);
  }
  EXPECT_EQ(read_text(file_of(id)), before);
  // Four refused batches used up no version number.
  EXPECT_EQ(design(id)["version"], 3);

  // Removed and added again under its id (an undo), an element starts over at version 1.
  Json restored = change(id, {{{"op", "remove"}, {"id", "box"}}, add({{"id", "box"}, {"type", "rect"}})});
  // The box had reached version 3; nothing of the removed element is carried over to the new one
  // with its id.
  EXPECT_EQ(restored["elements"][0]["version"], 1);
  EXPECT_EQ(restored["version"], 4);
}

// Whatever a caller sends, the answer is a clear error and the file stays as it was.
TEST_F(DesignsTest, BadInputIsRefusedWithAClearErrorAndLeavesTheFileAlone) {
  start();
  const std::string id = create();
  // Gives the update, move and remove cases an element that exists, so that each is refused for
  // its own fault and not for an unknown id.
  change(id, {add({{"id", "base"}, {"type", "rect"}})});
  const std::string before = read_text(file_of(id));

  // The helpers nest: one() wraps an element in a batch with a single add, rect() puts one key
  // under test on a rect, and text() lays the given keys over a bare text element.
  auto one = [](const Json& element) { return batch({add(element)}).dump(); };
  auto rect = [&](const std::string& key, const Json& value) { return one({{"type", "rect"}, {key, value}}); };
  auto text = [&](const Json& extra) {
    Json element = {{"type", "text"}};
    element.update(extra);
    return one(element);
  };
  const std::string colour = "must be a colour (#rgb, #rrggbb or #rrggbbaa) or \"none\"";
  // One op more than a batch may hold; each op alone is valid, so only their number can be
  // refused.
  std::vector<Json> too_many(1001, add({{"type", "rect"}}));
  struct Case {
    std::string body;
    int status;
    std::string error;  // a part of the error text
  };
  // Inputs that the Json type cannot carry are written as raw text: a number beyond the range of a
  // double, bytes that are not UTF-8 (dump() would throw on them), a NUL after the closing brace,
  // and 5,000 nested lists. The others sit just past a limit where there is one, such as 1001 for
  // a stroke width of at most 1000.
  for (const auto& c : std::vector<Case>{
           {rect("x", 1e308), 400, "x must be a number from -100000 to 100000"},
           {rect("y", -1e308), 400, "y must be a number from -100000 to 100000"},
           {R"({"client":"t","ops":[{"op":"add","element":{"type":"rect","x":1e400}}]})", 400,
            "the body is not JSON: number overflow"},
           {rect("width", -1), 400, "width must be a number from 0 to 100000"},
           {rect("height", "10"), 400, "height must be a number from 0 to 100000"},
           {rect("x", {{"y", 1}}), 400, "x must be a number"},
           {rect("opacity", 1.5), 400, "opacity must be a number from 0 to 1"},
           {rect("rotation", "90"), 400, "rotation must be a finite number"},
           {rect("strokeWidth", 1001), 400, "strokeWidth must be a number from 0 to 1000"},
           {rect("fill", "red\"/><script>alert(1)</script>"), 400, "fill " + colour},
           {rect("fill", "red"), 400, "fill " + colour},
           {rect("stroke", "#12345"), 400, "stroke " + colour},
           {rect("fill", "#ggg"), 400, "fill " + colour},
           {rect("foo", 1), 400, "unknown key \"foo\""},
           {rect("font", {{"size", 10}}), 400, "font applies only to text elements"},
           {rect("src", "https://a.example/b.png"), 400, "src applies only to image elements"},
           {rect("hidden", 1), 400, "hidden must be true or false"},
           {rect("locked", "false"), 400, "locked must be true or false"},
           {batch({update("base", {{"locked", nullptr}})}).dump(), 400, "locked must be true or false"},
           {rect("name", std::string(201, 'a')), 400, "name must be a text of at most 200 bytes"},
           {rect("name", std::string("a\0b", 3)), 400, "name must be a text of at most 200 bytes"},
           {rect("name", "two\nlines"), 400, "name must be a text of at most 200 bytes"},
           {rect("name", 7), 400, "name must be a text of at most 200 bytes"},
           {rect("radius", -0.01), 400, "radius must be a number from 0 to 100000"},
           {rect("radius", 100000.5), 400, "radius must be a number from 0 to 100000"},
           {rect("radius", "4"), 400, "radius must be a number from 0 to 100000"},
           {rect("lineHeight", 1.5), 400, "lineHeight applies only to text elements"},
           {one({{"type", "ellipse"}, {"radius", 4}}), 400, "radius applies only to rect elements"},
           {text({{"radius", 4}}), 400, "radius applies only to rect elements"},
           {text({{"lineHeight", 0.49}}), 400, "lineHeight must be a number from 0.5 to 5"},
           {text({{"lineHeight", 5.01}}), 400, "lineHeight must be a number from 0.5 to 5"},
           {text({{"letterSpacing", -100.5}}), 400, "letterSpacing must be a number from -100 to 1000"},
           {text({{"letterSpacing", nullptr}}), 400, "letterSpacing must be a number from -100 to 1000"},
           {batch({update("base", {{"radius", 1e9}})}).dump(), 400, "radius must be a number from 0 to 100000"},
           {rect("id", "a\"b"), 400, "id must be 1 to 64 characters"},
           {rect("id", std::string(65, 'a')), 400, "id must be 1 to 64 characters"},
           {one({{"type", "circle"}}), 400, "type must be rect, ellipse, line, text, image or group"},
           {one({{"x", 1}}), 400, "type is missing"},
           {text({{"text", std::string(1 << 20, 'a')}}), 400, "text must hold at most 65536 bytes"},
           {text({{"text", "a\u0001b"}}), 400, "text must be UTF-8 without control characters"},
           {text({{"text", "a\rb"}}), 400, "text must be UTF-8 without control characters"},
           {text({{"text", 5}}), 400, "text must be a string"},
           {text({{"font", {{"weight", 450}}}}), 400, "font.weight must be one of 100"},
           {text({{"font", {{"family", "Arial</text><script>"}}}}), 400, "font.family must be 1 to 100 characters"},
           {text({{"font", {{"size", 0}}}}), 400, "font.size must be a number from 1 to 2000"},
           {text({{"font", {{"color", "red"}}}}), 400, "font has no key \"color\""},
           {text({{"font", "bold"}}), 400, "font must be an object"},
           {one({{"type", "image"}}), 400, "src is missing"},
           {one({{"type", "image"}, {"src", "javascript:alert(1)"}}), 400, "src must be media:<sha-256 in hex>"},
           {one({{"type", "image"}, {"src", "asset:../secret.png"}}), 400, "src must be media:<sha-256 in hex>"},
           {one({{"type", "image"}, {"src", "asset:/etc/passwd.png"}}), 400, "src must be media:<sha-256 in hex>"},
           {one({{"type", "image"}, {"src", "asset:a\\b.png"}}), 400, "src must be media:<sha-256 in hex>"},
           {one({{"type", "image"}, {"src", "asset:notes.txt"}}), 400, "src must be media:<sha-256 in hex>"},
           {one({{"type", "image"}, {"src", "https://a.example/b.png"}, {"link", "javascript:x"}}), 400, "link must be an https address"},
           {batch({{{"op", "design"}, {"set", {{"background", "none"}}}}}).dump(), 400, "background must be a colour"},
           {batch({{{"op", "design"}, {"set", {{"name", " "}}}}}).dump(), 400, "name must hold 1 to 200 bytes"},
           {batch({{{"op", "design"}, {"set", {{"width", 16385}}}}}).dump(), 400, "width must be a whole number from 1 to 16384"},
           {batch({{{"op", "design"}, {"set", {{"schema", 3}}}}}).dump(), 400, "not \"schema\""},
           {batch({update("base", {{"id", "other"}})}).dump(), 400, "id cannot be changed"},
           {batch({update("base", {{"type", "ellipse"}})}).dump(), 400, "type cannot be changed"},
           {batch({update("base", {{"text", "x"}})}).dump(), 400, "text applies only to text elements"},
           {batch({{{"op", "update"}, {"id", "base"}, {"set", "x"}}}).dump(), 400, "set must be a JSON object"},
           {batch({{{"op", "add"}, {"element", {{"type", "rect"}}}, {"index", 5}}}).dump(), 400, "index must be a whole number from 0 to 1"},
           {batch({{{"op", "add"}, {"element", {{"type", "rect"}}}, {"index", "1"}}}).dump(), 400, "index must be a whole number"},
           {batch({{{"op", "move"}, {"id", "base"}}}).dump(), 400, "index is missing in a move op"},
           {batch({{{"op", "rename"}}}).dump(), 400, "op must be add, update, remove, move or design"},
           {batch({{{"op", "remove"}, {"id", "base"}, {"also", 1}}}).dump(), 400, "unknown key \"also\" in a remove op"},
           {batch({}).dump(), 400, "ops must be a list of 1 to 1000 ops"},
           {batch(too_many).dump(), 400, "ops must be a list of 1 to 1000 ops"},
           {batch({add({{"type", "rect"}})}, std::string(65, 'c')).dump(), 400, "client must be a text of at most 64 bytes"},
           {R"({"ops":[{"op":"remove","id":"base"}]})", 400, "client must be a text"},
           {R"({"client":"t","ops":[],"more":1})", 400, "unknown key \"more\""},
           {"{\"client\":\"t\",\"ops\":[{\"op\":\"add\",\"element\":{\"type\":\"text\",\"text\":\"\xff\xfe\"}}]}", 400,
            "the body is not JSON"},
           {std::string(R"({"client":"t","ops":[]})") + '\0', 400, "the body is not JSON"},
           {R"({"client":"t","ops":[{"op":"add","element":{"type":"rect","x":)" + std::string(5000, '[') +
                std::string(5000, ']') + "}}]}",
            400, "the body is not JSON"},
           {"not json", 400, "the body is not JSON"},
           {"[]", 400, "the body must be a JSON object"},
       }) {
    // Some bodies run to a mebibyte, so the trace shows only their beginning.
    SCOPED_TRACE(c.body.substr(0, 120));
    Json refused = api("POST", "/api/designs/" + id + "/changes", c.status, c.body);
    ASSERT_TRUE(refused.is_object());
    EXPECT_NE(refused["error"].get<std::string>().find(c.error), std::string::npos) << refused["error"];
    // Keeps the message short even when the refused input was huge, so an error never sends the
    // input back whole.
    EXPECT_LT(refused["error"].get<std::string>().size(), 400u);
  }
  // Past 8 MiB the body is not even read.
  EXPECT_EQ(api("POST", "/api/designs/" + id + "/changes", 413,
                one({{"type", "text"}, {"text", std::string(9u << 20, 'a')}}))["error"],
            "the request body is larger than 8 MiB");
  // Nor is a chunked one, which could run on without end: the answer comes before any of it
  // is sent. A request without a length has no body, and is answered at once.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Only the headers are sent and no chunk follows, so an answer can come only if the engine
  // refuses by the header alone.
  std::string answer = raw_answer(port_, "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 411 ")) << answer;
  EXPECT_TRUE(answer.ends_with(
      R"({"error":"a chunked request body is not taken; send it with a Content-Length, of at most 8 MiB"})"))
      << answer;
  const auto asked = std::chrono::steady_clock::now();
  // Connection: close makes the engine end the connection after its answer, which is how
  // raw_answer knows that it has all of it.
  answer = raw_answer(port_, "POST /api/designs/" + id + "/duplicate HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                                 kToken + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 201 ")) << answer;
  // Well under the 10 s receive timeout of raw_answer: an engine still waiting for a body would
  // not get by this.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  // Covers all the cases above at once; the duplicate that was just made is another file and
  // leaves this one alone.
  EXPECT_EQ(read_text(file_of(id)), before);
  // An id of 65 characters is malformed and gets 400, while 0000 is well formed but unknown and
  // gets 404.
  api("POST", "/api/designs/" + std::string(65, 'a') + "/changes", 400, batch({add({{"type", "rect"}})}).dump());
  api("POST", "/api/designs/0000/changes", 404, batch({add({{"type", "rect"}})}).dump());
}

TEST_F(DesignsTest, ADesignHoldsAtMostTenThousandElements) {
  start();
  const std::string id = create();
  // A thousand ops is the most one batch may hold, so ten of these batches reach exactly the limit
  // of 10,000 elements.
  std::vector<Json> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back(add({{"type", "rect"}, {"x", i}}));
  // Round 0 gives version 2 and round 9 gives version 11; the refused requests that follow count
  // nothing, so the next accepted batch is version 12.
  for (int round = 0; round < 10; ++round) ASSERT_EQ(change(id, thousand)["version"], round + 2);
  const std::string full = read_text(file_of(id));
  EXPECT_EQ(change(id, {add({{"type", "rect"}})}, 409)["error"], "a design holds at most 10000 elements");
  // The route that places a single picture has to keep the same limit as the batches.
  EXPECT_EQ(api("POST", "/api/designs/" + id + "/elements", 409, R"({"type":"image","src":"https://a.example/b.jpg"})")["error"],
            "a design holds at most 10000 elements");
  EXPECT_EQ(read_text(file_of(id)), full);
  // Room made in the same batch counts.
  const std::string last = design(id)["elements"][9999]["id"];
  // The design is full when the batch arrives and full again after it; the removal has to come
  // first in the list, since ops run in order.
  EXPECT_EQ(change(id, {{{"op", "remove"}, {"id", last}}, add({{"type", "ellipse"}})})["version"], 12);
  EXPECT_EQ(design(id)["elements"].size(), 10000u);
}

// ---- Size ---------------------------------------------------------------------------------

// The design that once took the engine to 7 GiB: 4,320 text elements of 64 KiB (277 MB),
// sent in batches that each fit a request. Batches are taken until the next would pass the
// cap; that one and every later one is refused whole, by the route and the MCP tool alike.
TEST_F(DesignsTest, BatchesStopAtTheSizeCapChangingNothingAndTheMemoryIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  // Every step here reads, checks and writes a design of 64 MiB; the sanitizer's unoptimised
  // build takes longer over that than a test may run. The optimised build runs it whole.
  GTEST_SKIP() << "64 MiB designs are moved through the optimised build only";
#endif
  start();
  const std::string id = create();
  // 64 times the cap above what the engine maps while idle (libraries, its threads' stacks).
  // The address space counts more than the memory used: glibc reserves 64 MiB for every heap
  // its threads make, used or not; with 32 times the cap a late read could fail.
  cap_address_space(engine_->pid(), 64 * kMaxDesignBytes);
  // Stays open through the whole test and must see one event for each accepted batch and none for
  // a refused one.
  EventStream view(port_, events_path(id));
  ASSERT_TRUE(view.next());  // the snapshot
  const std::string changes = "/api/designs/" + id + "/changes";
  // The refused batches leave gaps in the numbers, so the expected content is rebuilt from this
  // list and not from a count.
  std::vector<int> kept;  // the n of every element taken, in order
  long long version = 1;
  // Does not go through api(), which demands one fixed status; here the status decides whether the
  // batch counts as taken or refused.
  auto post = [&](const std::vector<Json>& ops) {
    auto answer = client().Post(changes, batch(ops).dump(), "application/json");
    EXPECT_TRUE(answer);
    return answer;
  };
  // Reads the file on both sides of the request, so a refusal that wrote anything at all is
  // noticed right where it happened.
  auto refused = [&](const std::vector<Json>& ops) -> std::string {
    const std::string before = read_text(file_of(id));
    auto answer = post(ops);
    if (!answer) return "";
    EXPECT_EQ(answer->status, 413) << answer->body.substr(0, 300);
    EXPECT_EQ(read_text(file_of(id)), before);
    return Json::parse(answer->body)["error"];
  };
  // One that is taken, and its event; false when the cap refused it.
  auto taken = [&](const std::vector<Json>& ops) {
    // The version is raised only after the 413 check, so it counts accepted batches alone. Each
    // event is read before the next batch goes out, which keeps this view from falling behind; a
    // stray event from a refused batch would turn up here with the wrong version.
    auto answer = post(ops);
    if (!answer || answer->status == 413) return false;
    EXPECT_EQ(answer->status, 200) << answer->body.substr(0, 300);
    EXPECT_EQ(Json::parse(answer->body)["version"], ++version);
    for (const auto& op : ops)
      if (op["op"] == "add") kept.push_back(std::stoi(op["element"]["id"].get<std::string>().substr(1)));
    auto event = view.next(30s);
    EXPECT_TRUE(event && event->name == "change" && event->data["version"] == version);
    return true;
  };

  // 4,320 elements make 36 batches. 120 texts of 65,536 bytes are 7,864,320 bytes, which leaves
  // room for the keys under the request limit of 8,388,608.
  constexpr int kElements = 4320, kPerBatch = 120;  // 120 of them are 7.5 MiB, under 8 MiB
  int next = 0;
  // Moves next forward whether or not the batch is then taken, so the code after a refusal sets it
  // back to offer the same elements again.
  auto elements = [&next](int count) {
    std::vector<Json> ops;
    for (int i = 0; i < count; ++i) ops.push_back(add(long_text_element(next++)));
    return ops;
  };
  // By their texts alone 1,024 elements would fill the cap, so eight batches (960) can fit and the
  // ninth (1,080) cannot. The loop ends at that first refusal.
  while (next < kElements && taken(elements(kPerBatch))) {}
  // Had all the batches been taken, the checks that follow would prove nothing about the cap.
  ASSERT_LT(next, kElements) << "no batch was refused";
  const std::size_t size = fs::file_size(file_of(id));
  EXPECT_GT(size + kPerBatch * 65536, kMaxDesignBytes);  // the refused batch did not fit
  // That batch and all the rest are refused, and leave nothing behind.
  for (next -= kPerBatch; next < kElements;) EXPECT_EQ(refused(elements(kPerBatch)), kCapError);

  // Filled up to the cap: the element that does not fit is refused by the element tool as by
  // the route.
  const int room = static_cast<int>((kMaxDesignBytes - size) / (size / kept.size() + 1));
  // The average size is rounded up, so room errs on the low side, and one element fewer than that
  // is sent; the batch therefore fits. The single adds after it find the exact edge.
  if (room > 1) {
    ASSERT_TRUE(taken(elements(room - 1)));
  }
  while (taken(elements(1))) {}
  // The last single add was refused but had moved next on; stepping back offers that very element
  // again.
  next -= 1;
  EXPECT_EQ(refused(elements(1)), kCapError);
  const std::string before = read_text(file_of(id));
  // refused() moved next past the element once more, so next - 1 is still the one that does not
  // fit, now sent through the tool.
  Json tool = call_tool("add_element", {{"design_id", id}, {"element", long_text_element(next - 1)}});
  EXPECT_EQ(tool["isError"], true);
  EXPECT_EQ(tool["content"][0]["text"], kCapError);
  EXPECT_EQ(read_text(file_of(id)), before);

  // What was taken is there, whole and in order; nothing else was told to the view.
  Json stored = design(id);
  // An ASSERT, because the loop below indexes both lists by the same position.
  ASSERT_EQ(stored["elements"].size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Json expected = long_text_element(kept[i]);
    ASSERT_EQ(stored["elements"][i]["id"], expected["id"]) << i;
    ASSERT_EQ(stored["elements"][i]["text"], expected["text"]) << i;
  }
  EXPECT_EQ(stored["version"], version);
  // At the edge of the cap a change is still taken when it does not lengthen the file: x goes from
  // 0 to 5, one digit for another.
  ASSERT_TRUE(taken({update("t0", {{"x", 5}})}));
  EXPECT_EQ(design(id)["elements"][0]["x"], 5);

  // The freed memory went back to the system after the large batches. A change reads, checks
  // and writes the whole design, some six times its size at once.
  const pid_t pid = engine_->pid();
  // Kept outside the condition so that the message can show the last value measured.
  long resident = 0;
  // Four times the cap is 262,144 KiB. It is polled because memory may be given back only some
  // time after the last answer.
  EXPECT_TRUE(eventually([&] { return (resident = status_kib(pid, "VmRSS")) < long{4 * kMaxDesignBytes / 1024}; }, 10s))
      << resident << " KiB";
  std::printf("engine memory after %zu elements (%zu bytes): resident %ld KiB, at most %ld KiB\n", kept.size(),
              static_cast<std::size_t>(fs::file_size(file_of(id))), resident, status_kib(pid, "VmHWM"));
}

// A file larger than the cap, written before there was one, still opens; a change may make
// it smaller but not larger, and no copy of it is made. Past the memory the engine may use,
// opening it answers in words too.
TEST_F(DesignsTest, AFileOverTheCapOpensAndMayOnlyShrink) {
#if defined(__SANITIZE_ADDRESS__)
  // Every step here reads, checks and writes a design of 64 MiB; the sanitizer's unoptimised
  // build takes longer over that than a test may run. The optimised build runs it whole.
  GTEST_SKIP() << "64 MiB designs are moved through the optimised build only";
#endif
  start();
  fs::create_directories(data_ / "designs");
  // 1,100 texts of 65,536 bytes are 72,089,600 bytes, already past the cap of 67,108,864 before
  // any key is counted.
  Json elements = Json::array();
  for (int n = 0; n < 1100; ++n) elements.push_back(long_text_element(n));
  // Written straight into the folder, as no request could create a design of this size.
  write_text(file_of("big"), Json{{"schema", 2}, {"name", "Big"}, {"width", 800}, {"height", 600},
                                  {"background", "#ffffff"}, {"version", 1}, {"elements", elements}}.dump(2));
  // Releases the test's own copy of the elements, some 70 MiB, before the engine starts to work on
  // the file.
  elements = nullptr;
  const std::string old = read_text(file_of("big"));
  ASSERT_GT(old.size(), kMaxDesignBytes);

  api("GET", "/health", 200);  // the server's threads are up
  // Leaves the engine about as much new address space as the file has bytes, while opening the
  // design needs the text and its parsed form together.
  cap_address_space(engine_->pid(), old.size());
  Json refused = api("GET", "/api/designs/big", 413);
  EXPECT_EQ(refused["error"], "this request needs more memory than the engine has; try a smaller one");
  // Running out of memory cost one request and not the process.
  EXPECT_EQ(api("GET", "/health", 200)["status"], "ok");
  // Works because cap_address_space lowered only the soft limit and left the hard one unlimited.
  const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(engine_->pid(), RLIMIT_AS, &lifted, nullptr), 0);

  EXPECT_EQ(design("big")["elements"].size(), 1100u);
  // A copy would be a new file over the cap, so the size of the original is no excuse for it.
  EXPECT_EQ(api("POST", "/api/designs/big/duplicate", 413)["error"], kCapError);
  EXPECT_EQ(api("GET", "/api/designs", 200)["designs"].size(), 1u);
  EXPECT_EQ(change("big", {add({{"type", "rect"}})}, 413)["error"], kCapError);
  // Neither the failed opening nor the two refused requests touched the file.
  EXPECT_EQ(read_text(file_of("big")), old);

  std::vector<Json> removals;
  // Leaves t0 to t999, whose texts take 65,536,000 bytes; the 1,572,864 bytes up to the cap have
  // to hold all the other keys.
  for (int n = 1000; n < 1100; ++n) removals.push_back({{"op", "remove"}, {"id", "t" + std::to_string(n)}});
  change("big", removals);
  EXPECT_LT(fs::file_size(file_of("big")), kMaxDesignBytes);
  // The removal made version 2 of the file's 1 and this makes 3; the add refused earlier took no
  // number. Below the cap the design grows again like any other.
  EXPECT_EQ(change("big", {add({{"type", "rect"}})})["version"], 3);
  EXPECT_EQ(design("big")["elements"].size(), 1001u);
}

// Corner radius, line height and letter spacing take the ends of their ranges, survive
// changes of other keys, and are filled in for elements of files written before them.
TEST_F(DesignsTest, RadiusAndTextSpacingTakeTheirLimitsAndOldFilesGetDefaults) {
  start();
  const std::string id = create();
  // The values are the ends of the ranges themselves, the counterpart of the bad-input test, whose
  // values lie just outside them.
  Json got = change(id, {add({{"id", "r0"}, {"type", "rect"}, {"radius", 100000}}),
                         add({{"id", "t0"}, {"type", "text"}, {"lineHeight", 0.5}, {"letterSpacing", -100}}),
                         add({{"id", "t1"}, {"type", "text"}, {"lineHeight", 5}, {"letterSpacing", 1000}})});
  EXPECT_EQ(got["elements"][0]["radius"], 100000);
  EXPECT_EQ(got["elements"][1]["lineHeight"], 0.5);
  EXPECT_EQ(got["elements"][1]["letterSpacing"], -100);
  EXPECT_EQ(got["elements"][2]["lineHeight"], 5);
  EXPECT_EQ(got["elements"][2]["letterSpacing"], 1000);
  // Only the font's size is sent; the line height set before has to survive that update.
  got = change(id, {update("r0", {{"radius", 0}}), update("t0", {{"font", {{"size", 120}}}})});
  EXPECT_EQ(got["elements"][0]["radius"], 0);
  EXPECT_EQ(got["elements"][1]["lineHeight"], 0.5);
  EXPECT_EQ(got["elements"][1]["font"]["size"], 120);

  fs::create_directories(data_ / "designs");
  // The file already has the current schema number and lacks only the later keys, so the defaults
  // cannot depend on the schema alone.
  write_text(file_of("before"), R"({"schema":2,"id":"before","name":"Before","width":400,"height":300,
    "background":"#ffffff","version":1,"createdAt":"2024-01-01T00:00:00.000Z","modifiedAt":"2024-01-01T00:00:00.000Z",
    "elements":[{"id":"r","type":"rect","x":0,"y":0,"width":10,"height":10,"rotation":0,"opacity":1,"fill":"#000",
    "stroke":"none","strokeWidth":0,"version":1},{"id":"t","type":"text","x":0,"y":0,"width":10,"height":10,
    "rotation":0,"opacity":1,"fill":"#000","stroke":"none","strokeWidth":0,"font":{"family":"serif","size":10,
    "weight":400,"style":"normal","align":"left"},"text":"x","version":1}]})");
  const std::string on_disk = read_text(file_of("before"));
  Json before = design("before");
  EXPECT_EQ(before["elements"][0]["radius"], 0);
  EXPECT_EQ(before["elements"][1]["lineHeight"], 1.2);
  EXPECT_EQ(before["elements"][1]["letterSpacing"], 0);
  for (const Json& element : before["elements"]) {
    EXPECT_EQ(element["hidden"], false);
    EXPECT_EQ(element["locked"], false);
    EXPECT_EQ(element["name"], "");
  }
  // The defaults are filled in when reading; the file itself does not gain them from being opened.
  EXPECT_EQ(read_text(file_of("before")), on_disk);
}

// A layer's hidden, locked and name keys: set on add, changed alone, kept through other
// changes; an element's name and the design's name in one batch stay apart.
TEST_F(DesignsTest, LayerKeysTakeTheirLimitsAndStayApartFromTheDesignName) {
  start();
  const std::string id = create();
  // The limit counts bytes and not characters: 99 two-byte letters are 198 bytes, and "ab" makes
  // 200, in 101 characters.
  std::string longest;
  while (longest.size() < 198) longest += "\xc3\xa9";  // é, two bytes: 200 bytes in all with "ab"
  longest += "ab";
  Json got = change(id, {add({{"id", "a"}, {"type", "text"}, {"hidden", true}, {"locked", true}, {"name", longest}}),
                         add({{"id", "b"}, {"type", "image"}, {"src", "https://a.example/b.png"}, {"name", "Photo"}})});
  EXPECT_EQ(got["elements"][0]["hidden"], true);
  EXPECT_EQ(got["elements"][0]["locked"], true);
  EXPECT_EQ(got["elements"][0]["name"], longest);
  // Element a is given an empty name in the same batch that names the design, so a mix-up of the
  // two would show in one or the other.
  got = change(id, {update("a", {{"locked", false}, {"name", ""}}), update("b", {{"x", 5}}),
                    {{"op", "design"}, {"set", {{"name", "Poster"}}}}});
  EXPECT_EQ(design(id)["name"], "Poster");
  EXPECT_EQ(got["elements"][0]["locked"], false);
  // Not named in the update, so it keeps its value while its neighbour locked changes.
  EXPECT_EQ(got["elements"][0]["hidden"], true);
  EXPECT_EQ(got["elements"][0]["name"], "");
  EXPECT_EQ(got["elements"][1]["name"], "Photo");
  EXPECT_EQ(got["elements"][1]["x"], 5);
}

// ---- Files on disk ------------------------------------------------------------------------

TEST_F(DesignsTest, OldFilesReadAsTheNewShapeAndAreRewrittenOnlyWhenChanged) {
  start();
  fs::create_directories(data_ / "designs");
  const std::string old = R"({
  "id": "old",
  "name": "Old poster",
  "width": 400,
  "height": 300,
  "createdAt": "2024-01-01T00:00:00.000Z",
  "elements": [{"id": "0123456789abcdef0123456789abcdef", "type": "image", "x": 10, "y": -5.5, "width": 200,
                "height": 100, "rotation": 0, "opacity": 1, "src": "https://images.example/a.jpg",
                "author": "Ana Lima", "link": "https://unsplash.com/photos/a"}]
})";
  write_text(file_of("old"), old);
  // Besides the keys of the old file this holds what reading fills in: no fill or stroke for a
  // picture, the fit contain, and a crop of the whole picture in fractions from 0 to 1.
  const Json element = {{"id", "0123456789abcdef0123456789abcdef"},
                        {"type", "image"},
                        {"x", 10},
                        {"y", -5.5},
                        {"width", 200},
                        {"height", 100},
                        {"rotation", 0},
                        {"opacity", 1},
                        {"fill", "none"},
                        {"stroke", "none"},
                        {"strokeWidth", 0},
                        {"src", "https://images.example/a.jpg"},
                        {"fit", "contain"},
                        {"crop", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
                        {"author", "Ana Lima"},
                        {"link", "https://unsplash.com/photos/a"},
                        {"hidden", false},
                        {"locked", false},
                        {"name", ""},
                        {"version", 1}};
  // The old file has no modification time, so the creation time stands in for it; the background,
  // the version 1 and the empty guides are filled in as well.
  const Json upgraded = {{"schema", 2},          {"id", "old"},
                         {"name", "Old poster"}, {"width", 400},
                         {"height", 300},        {"background", "#ffffff"},
                         {"createdAt", "2024-01-01T00:00:00.000Z"}, {"modifiedAt", "2024-01-01T00:00:00.000Z"},
                         {"version", 1},         {"guides", {{"x", Json::array()}, {"y", Json::array()}}},
                         {"elements", Json::array({element})}};
  EXPECT_EQ(design("old"), upgraded);
  // The list has to show the same upgraded values as the design itself, without its elements.
  EXPECT_EQ(api("GET", "/api/designs", 200)["designs"][0],
            Json({{"id", "old"}, {"name", "Old poster"}, {"width", 400}, {"height", 300},
                  {"modifiedAt", "2024-01-01T00:00:00.000Z"}, {"version", 1}}));
  Json got = call_tool("get_design", {{"id", "old"}, {"offset", 0}})["structuredContent"];
  EXPECT_EQ(got["elements"], upgraded["elements"]);
  EXPECT_EQ(got["version"], 1);
  {
    // The block closes this view before the file is compared and changed.
    EventStream view(port_, events_path("old"));
    auto snapshot = view.next();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->data, upgraded);
  }
  api("POST", "/api/designs/old/duplicate", 201);
  // The list, the design, the tool, the view and the copy have all read the old file by now, and
  // its bytes are still the same.
  EXPECT_EQ(read_text(file_of("old")), old);

  // The first real change is what writes the file in the new shape; it counts from the version 1
  // that reading assumed.
  Json changed = change("old", {update("0123456789abcdef0123456789abcdef", {{"x", 11}})});
  EXPECT_EQ(changed["version"], 2);
  Json stored = Json::parse(read_text(file_of("old")));
  EXPECT_EQ(stored["schema"], 2);
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(stored["createdAt"], "2024-01-01T00:00:00.000Z");
  // From now on the two times differ: the creation time is kept and the modification time is that
  // of the change.
  EXPECT_NE(stored["modifiedAt"], "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(stored["elements"][0]["x"], 11);
  EXPECT_EQ(stored["elements"][0]["version"], 2);
  EXPECT_EQ(stored["elements"][0]["author"], "Ana Lima");
}

// A file this version cannot read is listed with its reason, refused by every read and
// change, and never written over; a user may still delete it.
TEST_F(DesignsTest, DamagedAndNewerFilesAreListedAndNeverWrittenOver) {
  start();
  const std::string good = create("Good");
  const std::string newer_text = "This design was saved by a newer version of Vorel.";
  // Each file fails in its own way: cut off, not an object, a colour with markup in it, bytes that
  // are not UTF-8, a required key missing, and a schema from the future. The map holds id and
  // bytes, so the bytes can be compared again afterwards.
  const std::map<std::string, std::string> files = {
      {"broken", R"({"schema":2,"name":"Cut off)"},
      {"notobject", "[1,2,3]"},
      {"injected", R"({"schema":2,"name":"x","width":10,"height":10,"background":"#fff","version":1,"elements":)"
                   R"([{"id":"a","type":"rect","fill":"red\"/><script>alert(1)</script>"}]})"},
      {"badbytes", "{\"schema\":2,\"name\":\"\xff\xfe\",\"width\":10,\"height\":10,\"background\":\"#fff\",\"version\":1}"},
      {"nobackground", R"({"schema":2,"name":"x","width":10,"height":10,"version":1,"elements":[]})"},
      {"newer", R"({"schema":3,"name":"From the future","canvas":{"pages":[]}})"},
  };
  // Put there while the engine runs, so it has to look at the folder when asked and cannot rely on
  // what it saw at its start.
  for (const auto& [id, text] : files) write_text(file_of(id), text);

  Json listed = api("GET", "/api/designs", 200)["designs"];
  ASSERT_EQ(listed.size(), files.size() + 1);
  // The readable design comes first, ahead of the files with an error; the loop below therefore
  // starts at 1.
  EXPECT_EQ(listed[0]["id"], good);
  EXPECT_EQ(listed[0]["name"], "Good");
  std::map<std::string, std::string> errors;
  for (size_t i = 1; i < listed.size(); ++i) {
    // An unreadable file is listed with its id and error only, so nothing half-read from it
    // appears as a name or a size.
    EXPECT_EQ(listed[i].size(), 2u) << listed[i];
    errors[listed[i]["id"]] = listed[i]["error"];
  }
  ASSERT_EQ(errors.size(), files.size());
  EXPECT_EQ(errors["newer"], newer_text);
  EXPECT_NE(errors["injected"].find("fill must be a colour"), std::string::npos) << errors["injected"];
  EXPECT_EQ(call_tool("list_designs", Json::object())["structuredContent"]["designs"], listed);

  for (const auto& [id, text] : files) {
    SCOPED_TRACE(id);
    // A newer file is whole and merely not for this version, so it gets 409; the damaged ones get
    // 422.
    const int status = id == "newer" ? 409 : 422;
    Json refused = api("GET", "/api/designs/" + id, status);
    if (id == "newer") {
      EXPECT_EQ(refused, Json({{"error", newer_text}}));
    }
    // The reason in the list and the one given for a direct read must be the same text.
    EXPECT_EQ(refused["error"], errors[id]);
    // A change that would replace the bad value is refused as well, since the engine would have to
    // write the whole file from what it could not read.
    change(id, {add({{"type", "rect"}})}, status);
    change(id, {{{"op", "design"}, {"set", {{"name", "Fixed"}}}}}, status);
    api("POST", "/api/designs/" + id + "/elements", status, R"({"type":"image","src":"https://a.example/b.jpg"})");
    api("POST", "/api/designs/" + id + "/duplicate", status);
    // The refusal comes as a plain status in place of a stream that would have nothing to show.
    EventStream view(port_, events_path(id));
    EXPECT_EQ(view.status(), status);
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
             {"get_design", {{"id", id}}},
             {"add_element", {{"design_id", id}, {"element", {{"type", "rect"}}}}},
             {"set_background", {{"design_id", id}, {"color", "#fff"}}}}) {
      Json result = call_tool(tool, arguments);
      EXPECT_EQ(result["isError"], true) << tool;
      EXPECT_EQ(result["content"][0]["text"], errors[id]) << tool;
    }
    // Compared after all the routes and tools have had their try at this file.
    EXPECT_TRUE(read_text(file_of(id)) == text);
  }
  EXPECT_EQ(api("GET", "/api/designs", 200)["designs"].size(), files.size() + 1);  // no copy was made
  // Deleting does not need the content to be readable, so it works where all the requests above
  // were refused.
  api("DELETE", "/api/designs/newer", 200);
  EXPECT_FALSE(fs::exists(file_of("newer")));
}

TEST_F(DesignsTest, DuplicateMakesACopyUnderANewId) {
  start();
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\u00e9";  // 200 bytes
  const std::string id = create(long_name);
  change(id, {add({{"id", "a"}, {"type", "rect"}})});
  // Brings element a to version 2 in the original, so that the 1 expected in the copy shows a
  // reset and not a value carried over.
  change(id, {update("a", {{"x", 5}})});
  Json copy = api("POST", "/api/designs/" + id + "/duplicate", 201);
  const std::string copy_id = copy["id"];
  EXPECT_NE(copy_id, id);
  const std::string name = copy["name"];
  // " copy" takes 5 of the 200 bytes, which leaves 195; that would split a two-byte letter, so at
  // most 97 of them (194 bytes) stay.
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("\u00e9 copy")) << name;  // cut between characters, never inside one
  EXPECT_EQ(copy["version"], 1);
  EXPECT_EQ(copy["elements"][0]["id"], "a");
  EXPECT_EQ(copy["elements"][0]["x"], 5);
  EXPECT_EQ(copy["elements"][0]["version"], 1);
  // What the request answered is also what was stored.
  EXPECT_EQ(design(copy_id), copy);

  // Emptying the copy must leave the original's element in place: the two share nothing but their
  // content at the time of copying.
  change(copy_id, {{{"op", "remove"}, {"id", "a"}}});
  EXPECT_EQ(design(id)["elements"].size(), 1u);
  EXPECT_EQ(api("POST", "/api/designs/" + create("Flyer") + "/duplicate", 201)["name"], "Flyer copy");
  api("POST", "/api/designs/0000/duplicate", 404);
}

// A write goes to a temporary file that is renamed over the design: a kill at any moment
// leaves the old file or the new one, never a part.
TEST_F(DesignsTest, AKillDuringWritesLeavesTheOldOrTheNewFile) {
  start();
  const std::string id = create();
  std::vector<Json> texts;
  // 60 texts of 60,000 bytes are 3.6 MB, which fits one request and makes each write long enough
  // for a kill to land in it.
  for (int i = 0; i < 60; ++i) texts.push_back(add({{"id", "t" + std::to_string(i)}, {"type", "text"}, {"text", std::string(60000, 'a')}}));
  change(id, texts);  // some 4 MB to write for every change
  // Seeded anew on each run, so the kills fall at different moments from run to run.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Written by the writer thread and read by the test; it starts from the stored version so that
    // each round counts on from the last.
    std::atomic<long long> acknowledged = design(id)["version"].get<long long>();
    std::atomic<bool> stop = false;
    // Sends one change after another and notes a version only once its answer has arrived. It
    // stops by itself when a request fails, which the kill brings about.
    std::thread writer([&] {
      for (int n = 0; !stop; ++n) {
        // Changes a single element, but the engine writes the whole design for it. The letter
        // differs from one n to the next, so each write has new content.
        std::vector<Json> ops = {update("t" + std::to_string(n % 60), {{"text", std::string(60000, static_cast<char>('a' + n % 26))}})};
        auto answer = client().Post("/api/designs/" + id + "/changes", batch(ops).dump(), "application/json");
        if (!answer || answer->status != 200) break;
        acknowledged = Json::parse(answer->body)["version"].get<long long>();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(100, 600)(random)));
    // The kill comes before stop is set, so the writer is still sending when the engine dies.
    engine_->kill_now();
    stop = true;
    // Joined before acknowledged is compared and before start() replaces engine_ and port_, which
    // the writer reads through client().
    writer.join();

    // Read straight from the disk before the engine starts again, so a restart cannot have
    // repaired anything.
    Json stored = Json::parse(read_text(file_of(id)), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "the file is not whole";
    // With a single writer at most one change is under way at the kill. Acknowledged 7, the file
    // may hold 7, or 8 if that change was written and its answer lost; a 6 would mean a lost
    // promise.
    EXPECT_GE(stored["version"].get<long long>(), acknowledged.load());
    EXPECT_LE(stored["version"].get<long long>(), acknowledged.load() + 1);
    // The next round goes on with a new engine over the same folder, whatever the kill left there.
    start();
    EXPECT_EQ(design(id)["elements"].size(), 60u);
    EXPECT_EQ(api("GET", "/api/designs", 200)["designs"].size(), 1u);  // leftovers of a write are no designs
  }
}

// ---- Live views -----------------------------------------------------------------------------

TEST_F(DesignsTest, EveryViewOfADesignGetsEveryChangeAndTheDeletion) {
  start();
  const std::string id = create();
  change(id, {add({{"id", "a"}, {"type", "rect"}})});
  // Both are open before the next change, and each is checked for its own snapshot, so neither can
  // miss the event that follows.
  EventStream one(port_, events_path(id)), two(port_, events_path(id));
  for (auto* view : {&one, &two}) {
    ASSERT_EQ(view->status(), 200);
    auto snapshot = view->next();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->name, "snapshot");
    // A view starts from the same JSON as the design route gives; from there on it can follow by
    // events alone.
    EXPECT_EQ(snapshot->data, design(id));
  }

  // The client name comes back in the event, which lets a page recognise its own change.
  change(id, {update("a", {{"x", 5}})}, 200, "view-1");
  const Json moved = design(id)["elements"][0];
  for (auto* view : {&one, &two}) {
    auto event = view->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "change");
    // The design's own values are sent although only an element changed. There is no order key,
    // because no position did.
    EXPECT_EQ(event->data, Json({{"version", 3},
                                 {"client", "view-1"},
                                 {"design", {{"name", "Poster"}, {"width", 800}, {"height", 600}, {"background", "#ffffff"}, {"guides", {{"x", Json::array()}, {"y", Json::array()}}}}},
                                 {"upserted", Json::array({{{"index", 0}, {"element", moved}}})},
                                 {"removed", Json::array()}}));
  }

  // An AI app's change reaches the views too, and a change of positions sends the order.
  Json tool = call_tool("add_element", {{"design_id", id}, {"element", {{"type", "ellipse"}, {"id", "b"}}}});
  ASSERT_EQ(tool["isError"], false) << tool;
  // Removal and background travel in one event, as they were one batch: the tool's change made
  // version 4 and this one makes 5.
  change(id, {{{"op", "remove"}, {"id", "a"}}, {{"op", "design"}, {"set", {{"background", "#123"}}}}});
  for (auto* view : {&one, &two}) {
    auto added = view->next();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->data["client"], "mcp");
    // The new ellipse lies above element a, hence index 1 and the order a, b.
    EXPECT_EQ(added->data["upserted"][0]["index"], 1);
    EXPECT_EQ(added->data["upserted"][0]["element"], tool["structuredContent"]["element"]);
    EXPECT_EQ(added->data["order"], Json::array({"a", "b"}));
    auto removed = view->next();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->data["version"], 5);
    EXPECT_EQ(removed->data["removed"], Json::array({"a"}));
    EXPECT_EQ(removed->data["order"], Json::array({"b"}));
    EXPECT_EQ(removed->data["design"]["background"], "#123");
  }

  // So does a photo placed from the Photos panel.
  Json photo = api("POST", "/api/designs/" + id + "/elements", 201, R"({"type":"image","src":"https://a.example/b.jpg"})");
  for (auto* view : {&one, &two}) {
    auto placed = view->next();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->data["client"], "photos");
    EXPECT_EQ(placed->data["version"], 6);
    // Index 1 again, since after the removal only b lies below the photo.
    EXPECT_EQ(placed->data["upserted"], Json::array({{{"index", 1}, {"element", photo}}}));
  }

  api("DELETE", "/api/designs/" + id, 200);
  for (auto* view : {&one, &two}) {
    auto deleted = view->next();
    ASSERT_TRUE(deleted);
    // The deletion is an event of its own, and the stream ends after it, so a page can tell it
    // from a lost connection.
    EXPECT_EQ(deleted->name, "deleted");
    EXPECT_EQ(deleted->data, Json({{"id", id}}));
    EXPECT_TRUE(view->ends());
  }
  // Opened after the deletion: a well-formed id without a design gets 404, and below it a
  // malformed one gets 400.
  EventStream gone(port_, events_path(id));
  EXPECT_EQ(gone.status(), 404);
  EventStream bad(port_, events_path("Not.An.Id"));
  EXPECT_EQ(bad.status(), 400);
}

// Each open view holds a thread of the engine: their number is capped, the engine keeps
// answering everything else while they are all open, and a view whose client left (or
// closed its side) frees its place.
TEST_F(DesignsTest, LiveViewsAreCappedAndFreedWhenTheirClientsGo) {
  start();
  const std::string id = create();
  std::vector<std::unique_ptr<EventStream>> views;
  // Each view has its snapshot before the next one opens, so all 32 really hold their places when
  // the 33rd asks.
  for (int i = 0; i < 32; ++i) {
    views.push_back(std::make_unique<EventStream>(port_, events_path(id)));
    ASSERT_EQ(views.back()->status(), 200) << i;
    ASSERT_TRUE(views.back()->next()) << i;
  }
  EventStream refused(port_, events_path(id));
  ASSERT_EQ(refused.status(), 503);
  // The refusal is a complete answer; only after its end is the body sure to hold the whole JSON
  // error.
  EXPECT_TRUE(refused.ends());
  EXPECT_NE(Json::parse(refused.body())["error"].get<std::string>().find("Too many live views"), std::string::npos)
      << refused.body();

  // More requests than one or two spare threads would be needed for if each were held up by the
  // open views.
  for (int i = 0; i < 20; ++i) api("GET", "/api/designs/" + id, 200);
  change(id, {add({{"type", "rect"}})});
  // The last view admitted still gets changes at the full count.
  auto seen = views.back()->next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "change");

  // Two ways for a client to go: a full close, and the end of its sending side alone.
  views[0]->leave();
  views[1]->half_close();
  std::vector<std::unique_ptr<EventStream>> later;
  // Retried because the engine may notice a gone client only after a while. A refused attempt is
  // closed when it goes out of scope; the admitted ones are kept in later so that they hold their
  // places.
  ASSERT_TRUE(eventually([&] {
    auto view = std::make_unique<EventStream>(port_, events_path(id));
    if (view->status() != 200) return false;
    later.push_back(std::move(view));
    return later.size() == 2;
  }));
  // 30 views that stayed and 2 new ones make 32 again: the departures freed two places and no
  // more.
  EventStream again(port_, events_path(id));
  EXPECT_EQ(again.status(), 503);
}

// A client that stops reading must not hold up the change path or other views; its stream
// is ended rather than buffered without end.
TEST_F(DesignsTest, AViewThatStopsReadingIsEndedWithoutHoldingUpOthers) {
  start();
  const std::string id = create();
  std::vector<Json> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(add({{"id", "t" + std::to_string(i)}, {"type", "text"}}));
  // Creates the elements while empty, so that each round below is a plain update of all hundred.
  change(id, texts);
  EventStream stalled(port_, events_path(id));
  ASSERT_EQ(stalled.status(), 200);  // and never read again
  EventStream reader(port_, events_path(id));
  ASSERT_TRUE(reader.next());

  // Ten events of about 6 MB come to some 60 MB for the stalled client, far more than it can be
  // expected to take without reading.
  for (int round = 0; round < 10; ++round) {
    std::vector<Json> ops;
    for (int i = 0; i < 100; ++i)
      ops.push_back(update("t" + std::to_string(i), {{"text", std::string(60000, static_cast<char>('a' + round))}}));
    change(id, ops);  // some 6 MB per event
    // The other view must get each event while the stalled one is still behind. Reading it in each
    // round also keeps this view from stalling itself.
    auto event = reader.next(60s);
    ASSERT_TRUE(event) << round;
    // The creation made version 1 and the batch of empty texts 2, so round 0 gives 3.
    EXPECT_EQ(event->data["version"], round + 3);
  }
  const std::string line = "GET " + events_path(id) + " 200";
  // The reader is still open, so a line for this route in the access log can only be that of the
  // stalled view, now ended.
  EXPECT_TRUE(eventually([&] { return access_log().find(line) != std::string::npos; }, 60s)) << access_log();
}

// The engine ends when its input does, open views or not, and it ends them properly first:
// their clients see the end of the stream and the access log has their lines.
TEST_F(DesignsTest, TheEngineEndsItsViewsWhenItsInputEnds) {
  start();
  const std::string id = create();
  std::vector<std::unique_ptr<EventStream>> views;
  for (int i = 0; i < 3; ++i) {
    views.push_back(std::make_unique<EventStream>(port_, events_path(id)));
    ASSERT_TRUE(views.back()->next());
  }
  // The views stay open, so the engine has to end them on its own before it can exit.
  engine_->close_input();
  EXPECT_EQ(engine_->wait(), 0);
  // The process is already gone here; a second is enough to read what is left in the sockets.
  for (auto& view : views) EXPECT_TRUE(view->ends(1s));
  const std::string log = access_log();
  size_t lines = 0;
  // Counts the occurrences, one per view; searching again from at + 1 moves past the one just
  // found.
  for (size_t at = log.find("GET " + events_path(id) + " 200"); at != std::string::npos;
       at = log.find("GET " + events_path(id) + " 200", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << log;
}

// ---- The assets folder --------------------------------------------------------------------

TEST_F(DesignsTest, AssetsComeOnlyFromInsideTheChosenFolder) {
  // The outside folder lies beside the assets folder, so both a link and a path with .. could lead
  // to it.
  const fs::path assets = dir_ / "assets", outside = dir_ / "outside";
  fs::create_directories(assets / "sub");
  fs::create_directories(outside);
  // Images by their first bytes; the names alone make nothing an image.
  const std::string png = "\x89PNG\r\n\x1a\n", jpeg = "\xFF\xD8\xFF";
  write_text(assets / "a.png", png + "A");
  write_text(assets / "sub" / "b.JPG", jpeg + "B");
  write_text(assets / "vector.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write_text(assets / "notes.txt", "not an image");
  write_text(assets / "\xff.png", "not UTF-8");
  write_text(outside / "secret.png", png + "SECRET");
  write_text(dir_ / "secret.png", png + "SECRET");
  // One link stays inside the folder and two lead out of it, one to a file and one to a folder.
  // The target decides, not the mere fact that it is a link.
  fs::create_symlink(assets / "a.png", assets / "link-in.png");
  fs::create_symlink(outside / "secret.png", assets / "link-out.png");
  fs::create_directory_symlink(outside, assets / "dir-link");
  fs::path deep = assets;
  // Each level adds one folder below the last and puts an image there, so the listing shows how
  // deep it goes.
  for (int level = 1; level <= 8; ++level) {
    deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    write_text(deep / "at.png", png + "L" + std::to_string(level));
  }
  fs::create_directories(data_);
  // Keys that this route does not set have to survive its writes; port is one that it does not
  // even show.
  write_text(data_ / "settings.json", R"({"port":4242,"lang":"vi"})");
  start();

  EXPECT_EQ(api("GET", "/api/assets", 200), Json({{"folder", nullptr}, {"images", Json::array()}}));
  api("GET", "/api/assets/a.png", 404);
  // The last value is /tmp followed by a NUL and an x: cut off at the NUL it would name an
  // existing folder and pass.
  for (const Json& folder : {Json("relative/assets"), Json((dir_ / "missing").string()), Json(5),
                             Json((assets / "a.png").string()), Json(std::string("/tmp\0x", 6))}) {
    Json refused = api("PUT", "/api/settings", 400, Json({{"assetsFolder", folder}}).dump());
    EXPECT_EQ(refused["error"], "assetsFolder must be the absolute path of an existing folder, or null") << folder;
  }
  Json settings = api("PUT", "/api/settings", 200, Json({{"assetsFolder", assets.string()}}).dump());
  // The answer shows autoUpdate with its default, while the file compared below does not gain it,
  // and port stays in the file without being shown.
  EXPECT_EQ(settings, Json({{"lang", "vi"}, {"autoUpdate", true}, {"assetsFolder", assets.string()}}));
  EXPECT_EQ(Json::parse(read_text(data_ / "settings.json")),
            Json({{"port", 4242}, {"lang", "vi"}, {"assetsFolder", assets.string()}}));

  Json listed = api("GET", "/api/assets", 200);
  EXPECT_EQ(listed["folder"], assets.string());
  Json expected = Json::array();
  // Seven levels of folders are listed and the eighth is not. The links that lead out, the text
  // file and the name that is not UTF-8 are missing too. Sizes follow from the content: 8 bytes of
  // signature and "A" make 9.
  for (const auto& [path, size] : std::vector<std::pair<std::string, int>>{
           {"a.png", 9}, {"d1/at.png", 10}, {"d1/d2/at.png", 10}, {"d1/d2/d3/at.png", 10}, {"d1/d2/d3/d4/at.png", 10},
           {"d1/d2/d3/d4/d5/at.png", 10}, {"d1/d2/d3/d4/d5/d6/at.png", 10}, {"d1/d2/d3/d4/d5/d6/d7/at.png", 10},
           {"link-in.png", 9}, {"sub/b.JPG", 4}, {"vector.svg", 41}})
    expected.push_back({{"path", path}, {"size", size}});
  EXPECT_EQ(listed["images"], expected);

  struct Case {
    std::string path;
    int status;
    std::string body;  // for 200
  };
  // Paths are decoded exactly once: %2e%2e becomes .. and is refused with 403, while %252e%252e
  // becomes the literal name %2e%2e, which does not exist, hence 404. The image at level eight is
  // served although it was not listed, so the depth limits the listing only.
  for (const auto& c : std::vector<Case>{
           {"a.png", 200, png + "A"},
           {"link-in.png", 200, png + "A"},
           {"sub/b.JPG", 200, jpeg + "B"},
           {"sub%2Fb.JPG", 200, jpeg + "B"},
           {"d1/d2/d3/d4/d5/d6/d7/d8/at.png", 200, png + "L8"},
           {"../secret.png", 403, ""},
           {"%2e%2e/secret.png", 403, ""},
           {"sub/..%2f..%2fsecret.png", 403, ""},
           {"./a.png", 403, ""},
           {"sub//b.JPG", 403, ""},
           {"link-out.png", 403, ""},
           {"dir-link/secret.png", 403, ""},
           {"/etc/passwd", 403, ""},
           {"%2Fetc%2Fpasswd", 403, ""},
           {"sub%5C..%5C..%5Csecret.png", 403, ""},
           {"a.png%00.txt", 403, ""},
           {"notes.txt", 403, ""},
           {"sub", 403, ""},
           {"%252e%252e/secret.png", 404, ""},
           {"missing.png", 404, ""},
           {"%FF.png", 403, ""},
       }) {
    SCOPED_TRACE(c.path);
    auto answer = client().Get("/api/assets/" + c.path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Both files outside carry this word, so it would show a leak whatever the status said.
    EXPECT_EQ(answer->body.find("SECRET"), std::string::npos);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.body);
    } else {
      EXPECT_TRUE(Json::parse(answer->body)["error"].is_string()) << answer->body;
    }
  }
  // A file larger than any design may use is refused before it is read.
  {
    // Seeking past the end leaves a hole, so the file is cheap to make. The byte at offset
    // 33,554,432 makes it one byte larger than 32 MiB; the end of the block closes the file before
    // it is asked for.
    std::ofstream huge(assets / "huge.png", std::ios::binary);
    huge << png;
    huge.seekp((32 << 20));
    huge.put('x');
  }
  auto too_large = client().Get("/api/assets/huge.png");
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 413) << too_large->body;
  EXPECT_EQ(Json::parse(too_large->body)["error"], "This image is larger than 32 MiB, the most a design can use.");

  auto png_answer = client().Get("/api/assets/a.png");
  EXPECT_EQ(png_answer->get_header_value("Content-Type"), "image/png");
  EXPECT_FALSE(png_answer->has_header("Content-Security-Policy"));
  auto svg = client().Get("/api/assets/vector.svg");
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  // An SVG can carry scripts, so it is sent with a sandbox; the PNG above needs none.
  EXPECT_EQ(svg->get_header_value("Content-Security-Policy"), "sandbox");
  // The request carries the right token and is still refused, because its Origin is another site.
  auto foreign = client().Get("/api/assets/a.png", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign->status, 403);

  // Designs name assets by their relative path.
  const std::string id = create();
  EXPECT_EQ(change(id, {add({{"type", "image"}, {"src", "asset:sub/b.JPG"}})})["elements"][0]["src"], "asset:sub/b.JPG");

  EXPECT_EQ(api("PUT", "/api/settings", 200, R"({"assetsFolder":null})")["assetsFolder"], nullptr);
  // null removes the key from the file instead of storing it, and the other settings are as they
  // were at the start.
  EXPECT_EQ(Json::parse(read_text(data_ / "settings.json")), Json({{"port", 4242}, {"lang", "vi"}}));
  EXPECT_EQ(api("GET", "/api/assets", 200)["folder"], nullptr);
}

// ---- MCP element tools --------------------------------------------------------------------

TEST_F(DesignsTest, TheElementToolsChangeDesignsThroughTheSameChecks) {
  start();
  const std::string id = create();
  Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
  auto listed = client().Post("/mcp", {{"Authorization", "Bearer " + kToken}}, request.dump(), "application/json");
  ASSERT_TRUE(listed);
  const Json tools = Json::parse(listed->body)["result"]["tools"];
  // Keyed by tool name, so the checks do not depend on the order in which the tools are listed.
  std::map<std::string, Json> schemas;
  for (const auto& tool : tools) schemas[tool["name"]] = tool["inputSchema"];
  EXPECT_EQ(schemas["add_element"]["required"], Json::array({"design_id", "element"}));
  EXPECT_EQ(schemas["add_element"]["properties"]["element"]["properties"]["type"]["enum"],
            Json::array({"rect", "ellipse", "line", "text", "image", "group"}));
  EXPECT_EQ(schemas["update_element"]["required"], Json::array({"design_id", "element_id", "set"}));
  EXPECT_EQ(schemas["remove_element"]["required"], Json::array({"design_id", "element_id"}));
  EXPECT_EQ(schemas["set_background"]["required"], Json::array({"design_id", "color"}));

  Json added = call_tool("add_element", {{"design_id", id}, {"element", {{"type", "text"}, {"text", "Hello"}}}});
  ASSERT_EQ(added["isError"], false) << added;
  EXPECT_EQ(added["structuredContent"]["version"], 2);
  const std::string element_id = added["structuredContent"]["element"]["id"];
  // The text for clients that read only text is the same JSON as the structured result.
  EXPECT_EQ(Json::parse(added["content"][0]["text"].get<std::string>()), added["structuredContent"]);

  // Sends one key of the font; the family has to stay as it was, so nested keys are merged and not
  // replaced.
  Json updated = call_tool("update_element", {{"design_id", id}, {"element_id", element_id}, {"set", {{"font", {{"size", 99}}}}}});
  ASSERT_EQ(updated["isError"], false) << updated;
  EXPECT_EQ(updated["structuredContent"]["element"]["font"]["size"], 99);
  EXPECT_EQ(updated["structuredContent"]["element"]["font"]["family"], "sans-serif");
  EXPECT_EQ(updated["structuredContent"]["element"]["version"], 2);

  Json background = call_tool("set_background", {{"design_id", id}, {"color", "#ABC"}});
  // The version counts all accepted calls: add 2, update 3, background 4, and the removal below 5.
  // The colour is lower-cased as in a batch.
  EXPECT_EQ(background["structuredContent"], Json({{"version", 4}, {"background", "#abc"}}));
  EXPECT_EQ(design(id)["background"], "#abc");
  Json removed = call_tool("remove_element", {{"design_id", id}, {"element_id", element_id}});
  EXPECT_EQ(removed["structuredContent"], Json({{"version", 5}, {"removed", element_id}}));
  EXPECT_EQ(design(id)["elements"], Json::array());

  const std::string before = read_text(file_of(id));
  // Missing arguments, bad values and unknown ids all come back through isError. The id
  // "../settings" is refused for its form, before it could become a path.
  for (const auto& [tool, arguments, error] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"add_element", {{"element", {{"type", "rect"}}}}, "design_id must be a string"},
           {"add_element", {{"design_id", id}}, "element must be an object with at least type"},
           {"add_element", {{"design_id", id}, {"element", {{"type", "rect"}, {"fill", "red"}}}}, "fill must be a colour"},
           {"add_element", {{"design_id", id}, {"element", {{"type", "rect"}, {"bogus", 1}}}}, "unknown key \"bogus\""},
           {"add_element", {{"design_id", "0000"}, {"element", {{"type", "rect"}}}}, "no design with id 0000"},
           {"update_element", {{"design_id", id}, {"element_id", "ghost"}, {"set", Json::object()}}, "no element \"ghost\""},
           {"update_element", {{"design_id", id}, {"element_id", "ghost"}}, "set must be an object"},
           {"remove_element", {{"design_id", "../settings"}, {"element_id", "a"}}, "not a design id"},
           {"remove_element", {{"design_id", id}}, "element_id must be a string"},
           {"set_background", {{"design_id", id}, {"color", "none"}}, "background must be a colour"},
           {"set_background", {{"design_id", id}}, "color must be a colour"},
       }) {
    Json result = call_tool(tool, arguments);
    EXPECT_EQ(result["isError"], true) << tool << " " << arguments;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(error), std::string::npos) << result;
  }
  EXPECT_EQ(read_text(file_of(id)), before);
}

// ---- Pictures -----------------------------------------------------------------------------

TEST_F(DesignsTest, PicturesOfADesignComeAsSvgAndPng) {
  const fs::path assets = dir_ / "assets";
  fs::create_directories(assets);
  // A real picture this time, since it has to be decoded and drawn; ImageMagick's convert must be
  // on the path.
  ASSERT_EQ(vorel::test::run_process({vorel::test::on_path("convert"), "-size", "4x4", "xc:blue", (assets / "blue.png").string()}).status, 0);
  start();
  api("PUT", "/api/settings", 200, Json({{"assetsFolder", assets.string()}}).dump());
  // The name holds characters that a file name or a header cannot take as they are; the download
  // below depends on them.
  const std::string id = create("Sommer <Plakat> \xC3\xA9");  // 800 x 600
  // The left half is red and the rest green. The blue picture covers x 600 to 700 at the top, and
  // the https picture the same columns from y 500, so one point in each area tells them apart.
  change(id, {{{"op", "design"}, {"set", {{"background", "#00ff00"}}}},
              add({{"type", "rect"}, {"x", 0}, {"y", 0}, {"width", 400}, {"height", 600}, {"fill", "#ff0000"}}),
              add({{"type", "image"}, {"src", "asset:blue.png"}, {"x", 600}, {"y", 0}, {"width", 100}, {"height", 100}}),
              add({{"type", "image"}, {"src", "https://images.example/a.jpg"}, {"x", 600}, {"y", 500}, {"width", 100}, {"height", 100}})});

  auto svg = client().Get("/api/designs/" + id + "/render.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg->get_header_value("Content-Security-Policy"), "sandbox");
  EXPECT_TRUE(svg->body.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600")")) << svg->body;
  // The asset is embedded as data, so the SVG needs nothing from the engine to be shown.
  EXPECT_NE(svg->body.find(R"(<image href="data:image/png;base64,)"), std::string::npos);
  // A picture from the web is not embedded; a grey box of its size takes its place. #d9d9d9 is the
  // 217 in the pixel checks.
  EXPECT_NE(svg->body.find(R"(<rect x="600" y="500" width="100" height="100" fill="#d9d9d9"/>)"), std::string::npos);

  const fs::path png = dir_ / "picture.png";
  // A width of 80 is a tenth of the design's 800, so the height becomes 60; without a width the
  // picture has the design's own size.
  for (const auto& [query, pixels] : std::vector<std::pair<std::string, std::string>>{
           {"?width=80", "80 x 60 srgb(255,0,0) srgb(0,255,0) srgb(0,0,255) srgb(217,217,217)"},
           {"", "800 x 600 srgb(255,0,0) srgb(0,255,0) srgb(0,0,255) srgb(217,217,217)"}}) {
    auto answer = client().Get("/api/designs/" + id + "/render.png" + query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
    EXPECT_FALSE(answer->has_header("Content-Disposition"));
    write_text(png, answer->body);
    const double scale = query.empty() ? 1 : 0.1;
    // Scales the checked points along with the picture: (650, 550) becomes (65, 55), still inside
    // the grey box.
    auto at = [scale](int x, int y) { return std::pair{static_cast<int>(x * scale), static_cast<int>(y * scale)}; };
    EXPECT_EQ(vorel::test::image_pixels(png, {at(200, 300), at(500, 300), at(650, 50), at(650, 550)}), pixels) << query;
  }
  auto download = client().Get("/api/designs/" + id + "/render.png?width=16&download=1");
  ASSERT_TRUE(download);
  // (httplib's client decodes %XX in header values: the name arrives percent-encoded.)
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            "attachment; filename=\"Sommer _Plakat_ _.png\"; filename*=UTF-8''Sommer <Plakat> \xC3\xA9.png");

  // Just below and just above the range, then empty, with a unit, negative, and a number too large
  // for 32 bits.
  for (const char* width : {"15", "4097", "", "80px", "-80", "99999999999"}) {
    Json refused = api("GET", "/api/designs/" + id + "/render.png?width=" + width, 400);
    EXPECT_EQ(refused["error"], "width must be a whole number from 16 to 4096") << width;
  }
  api("GET", "/api/designs/0000/render.png", 404);
  api("GET", "/api/designs/0000/render.svg", 404);
  api("GET", "/api/designs/Not_An_Id/render.svg", 400);
  // A design far taller than wide: at its full width the picture would be too large; without a
  // width it is drawn as wide as the limits allow.
  const std::string tall = api("POST", "/api/designs", 201, R"({"name":"Tall","width":16,"height":16384})")["id"];
  // The picture would be 4096 * 16384 / 16 = 4,194,304 pixels high.
  Json too_large = api("GET", "/api/designs/" + tall + "/render.png?width=4096", 413);
  EXPECT_NE(too_large["error"].get<std::string>().find("too large"), std::string::npos) << too_large;
  auto fitted = client().Get("/api/designs/" + tall + "/render.png");
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->status, 200);
  // Its size from the PNG header itself: ImageMagick refuses pictures this tall.
  ASSERT_GE(fitted->body.size(), 24u);
  // Reads four bytes with the highest first. The casts to unsigned char keep bytes of 128 and more
  // from turning negative.
  auto header_number = [&](size_t at) {
    return (static_cast<unsigned char>(fitted->body[at]) << 24) | (static_cast<unsigned char>(fitted->body[at + 1]) << 16) |
           (static_cast<unsigned char>(fitted->body[at + 2]) << 8) | static_cast<unsigned char>(fitted->body[at + 3]);
  };
  // A PNG starts with 8 bytes of signature, 4 of length and the 4 letters IHDR, so the width
  // stands at 16 and the height at 20.
  EXPECT_EQ(header_number(16), 16);
  EXPECT_EQ(header_number(20), 16384);
  // Another site's page gets nothing.
  auto foreign = client().Get("/api/designs/" + id + "/render.png", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

// ---- The trash -------------------------------------------------------------------------------

// The entries of the trash folder: file name to bytes.
std::map<std::string, std::string> trash_files(const fs::path& data) {
  // The error code lets a data folder without a trash give an empty map instead of an exception.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "trash", ec)) files[entry.path().filename()] = read_text(entry.path());
  return files;
}

TEST_F(DesignsTest, DeleteMovesADesignToTheTrashFromWhereItComesBackWhole) {
  start();
  const std::string id = create("Summer sale");
  change(id, {add({{"id", "t"}, {"type", "text"}, {"text", "Ünïcode \u00e9"}})});
  // The design must come back with exactly these bytes, so neither the deletion nor the restore
  // may read and rewrite it.
  const std::string bytes = read_text(file_of(id));
  EventStream view(port_, events_path(id));
  ASSERT_EQ(view.next()->name, "snapshot");

  // The open view hears of it as of any deletion, though the file was only moved.
  EXPECT_EQ(api("DELETE", "/api/designs/" + id, 200)["deleted"], id);
  EXPECT_EQ(view.next()->name, "deleted");
  EXPECT_FALSE(fs::exists(file_of(id)));
  api("GET", "/api/designs/" + id, 404);
  EXPECT_EQ(api("GET", "/api/designs", 200)["designs"], Json::array());
  auto files = trash_files(data_);
  // One file with the same bytes: the entry holds the design as it was, and the time of deletion
  // is kept outside its content.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, bytes);
  Json trash = api("GET", "/api/trash", 200)["trash"];
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["id"], id);
  EXPECT_EQ(trash[0]["name"], "Summer sale");
  EXPECT_EQ(trash[0]["deletedAt"].get<std::string>().size(), 24u) << trash;  // 2024-05-01T10:00:00.123Z

  // The design returns under its old id and file name, and its entry leaves the trash.
  Json restored = api("POST", "/api/trash/" + id + "/restore", 200)["restored"];
  EXPECT_EQ(restored["name"], "Summer sale");
  EXPECT_EQ(read_text(file_of(id)), bytes);
  EXPECT_EQ(api("GET", "/api/trash", 200)["trash"], Json::array());
  EXPECT_EQ(design(id)["elements"][0]["text"], "Ünïcode \u00e9");
  // The entry is used up, so a second restore finds nothing.
  api("POST", "/api/trash/" + id + "/restore", 404);

  // Deleted again while a design of the same id turned up meanwhile (a copy put back by
  // hand): the restore is refused in words and neither file is touched.
  api("DELETE", "/api/designs/" + id, 200);
  // An old-style file that lacks most keys but is readable, so the refusal below is due to the id
  // alone.
  write_text(file_of(id), "{\"name\": \"Other\", \"width\": 10, \"height\": 10}");
  Json refused = api("POST", "/api/trash/" + id + "/restore", 409);
  EXPECT_NE(refused["error"].get<std::string>().find("exists again"), std::string::npos) << refused;
  EXPECT_EQ(design(id)["name"], "Other");
  ASSERT_EQ(trash_files(data_).size(), 1u);
  // The refused restore left the entry in place, so the user can still get the first design later.
  EXPECT_EQ(trash_files(data_).begin()->second, bytes);

  // Removed for good.
  EXPECT_EQ(api("DELETE", "/api/trash/" + id, 200)["removed"], id);
  EXPECT_TRUE(trash_files(data_).empty());
  api("DELETE", "/api/trash/" + id, 404);
  api("POST", "/api/trash/" + id + "/restore", 404);
  // Removing the entry for good must not touch the design that now uses the same id.
  EXPECT_EQ(design(id)["name"], "Other");

  // The tool takes the same way; a damaged file goes to the trash as well and is listed so.
  EXPECT_EQ(call_tool("delete_design", {{"id", id}})["isError"], false);
  Json listed = api("GET", "/api/trash", 200)["trash"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Other");
  // Put there by hand, as the engine would not write such a file.
  write_text(data_ / "designs" / "broken.json", "{not json");
  api("DELETE", "/api/designs/broken", 200);
  listed = api("GET", "/api/trash", 200)["trash"];
  ASSERT_EQ(listed.size(), 2u);
  // The last deleted first (unless both went in the same millisecond).
  const Json& broken = listed[0]["id"] == "broken" ? listed[0] : listed[1];
  // When both carry the same time either order is accepted.
  EXPECT_TRUE(listed[0]["id"] == "broken" || listed[0]["deletedAt"] == listed[1]["deletedAt"]) << listed;
  EXPECT_EQ(broken["id"], "broken");
  // The entry carries its error in place of a readable design, yet it can still be found by its
  // id.
  EXPECT_TRUE(broken.contains("error")) << listed;
}

TEST_F(DesignsTest, TheTrashForgetsWhatWasDeletedMoreThanThirtyDaysAgoWhenTheEngineStarts) {
  // Entries carry their time of deletion in the file name, in milliseconds since 1970, so the test
  // can make old ones by name without changing file times.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const long long day = 24LL * 3600 * 1000;
  const std::string design = R"({"name": "Old", "width": 10, "height": 10})";
  fs::create_directories(data_ / "trash");
  struct Entry { const char* id; long long age; bool kept; };
  // The ages lie on both sides of the limit: one is past thirty days by just 60,000 ms, a minute,
  // and one is a day short of it.
  for (const Entry& entry : {Entry{"expired", 31 * day, false}, Entry{"just-expired", 30 * day + 60000, false},
                             Entry{"kept", 29 * day, true}, Entry{"fresh", 0, true}})
    write_text(data_ / "trash" / (std::string(entry.id) + "." + std::to_string(now_ms - entry.age) + ".json"), design);
  // Does not have the form id.time.json, so the clearing has to pass it by.
  write_text(data_ / "trash" / "not-an-entry.txt", "left alone");
  // Only now, since the clearing happens at the start.
  start();
  std::set<std::string> listed;
  const Json trash = api("GET", "/api/trash", 200)["trash"];
  for (const auto& entry : trash) listed.insert(entry["id"]);
  EXPECT_EQ(listed, (std::set<std::string>{"kept", "fresh"}));
  // The two entries that were kept and the foreign text file; the listing above showed only the
  // entries.
  EXPECT_EQ(trash_files(data_).size(), 3u);
}

TEST_F(DesignsTest, TrashRoutesRefuseIdsThatAreNoDesignIds) {
  fs::create_directories(data_ / "trash");
  // Serves as the target that a path through .. could reach; its bytes are compared at the end.
  write_text(data_ / "settings.json", "{}");
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A valid entry with the id x, so that the capital X and the id with the time attached come
  // close to something that exists.
  write_text(data_ / "trash" / ("x." + std::to_string(now_ms) + ".json"), R"({"name": "X", "width": 10, "height": 10})");
  start();
  for (const std::string& id : {std::string(".."), std::string("%2e%2e"), std::string("%00"), std::string("a%00b"),
                                std::string("..%2fsettings"), std::string("X"), std::string("x." + std::to_string(now_ms)), std::string(10240, 'a')}) {
    SCOPED_TRACE(id.substr(0, 40));
    // The same ids go to all three routes that turn an id into a file to move or remove.
    for (const auto& [method, path] : {std::pair{"POST", "/api/trash/" + id + "/restore"}, std::pair{"DELETE", "/api/trash/" + id},
                                       std::pair{"DELETE", "/api/designs/" + id}}) {
      httplib::Request request;
      request.method = method;
      request.path = path;
      auto answer = client().send(request);
      ASSERT_TRUE(answer);
      // Which refusal comes depends on how far the path gets: one with .. or a NUL may match no
      // route, and one of ten thousand characters may be too long as an address. What counts is
      // that none succeeds.
      EXPECT_TRUE(answer->status == 400 || answer->status == 404 || answer->status == 414) << method << " " << answer->status << " " << answer->body;
    }
  }
  // Through the tool the whole id arrives, NUL and all.
  for (const std::string& id : {std::string(".."), std::string("a\0b", 3), std::string("../settings"), std::string(10240, 'a')}) {
    // No address has to be parsed here, so the check of the id itself is what refuses these.
    Json refused = call_tool("delete_design", {{"id", id}});
    EXPECT_EQ(refused["isError"], true) << refused.dump().substr(0, 300);
  }
  EXPECT_EQ(read_text(data_ / "settings.json"), "{}");
  // The entry x is still there: none of the near misses was taken for it.
  EXPECT_EQ(trash_files(data_).size(), 1u);
  EXPECT_EQ(api("GET", "/health", 200)["status"], "ok");
}

// Deletes and restores going on when the engine is killed: every design is still in its
// folder or in the trash, and is whole.
TEST_F(DesignsTest, AKillDuringDeletesAndRestoresLosesNoDesign) {
  start();
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(create("Design " + std::to_string(i)));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> stop = false;
    // Goes through the six designs in turn and does whatever each one's state asks for, so it
    // first deletes all six, then restores them, and so on until the engine is gone.
    std::thread mover([&] {
      for (int n = 0; !stop; ++n) {
        const std::string& id = ids[n % ids.size()];
        httplib::Request request;
        // Looks at the disk instead of keeping count, so after a restart it carries on correctly
        // from wherever the kill left each design.
        request.method = fs::exists(file_of(id)) ? "DELETE" : "POST";
        request.path = request.method == "DELETE" ? "/api/designs/" + id : "/api/trash/" + id + "/restore";
        if (!client().send(request)) break;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(20, 300)(random)));
    // As in the test of writes, the engine is killed while the mover is still at work, and the
    // mover is joined before start() replaces the process and the port.
    engine_->kill_now();
    stop = true;
    mover.join();
    start();
    // A set over both places, because a kill may leave a design in either one, depending on the
    // step it was in.
    std::set<std::string> found;
    const Json designs = api("GET", "/api/designs", 200)["designs"], trash = api("GET", "/api/trash", 200)["trash"];
    for (const auto& design : designs) {
      // An error here would mean a file that was cut short by the move.
      EXPECT_FALSE(design.contains("error")) << design;
      found.insert(design["id"]);
    }
    for (const auto& entry : trash) {
      EXPECT_FALSE(entry.contains("error")) << entry;
      found.insert(entry["id"]);
    }
    // Equality shows both that none of the six is missing and that nothing left over from a broken
    // move is listed as a design.
    EXPECT_EQ(found, std::set<std::string>(ids.begin(), ids.end()));
  }
}

}  // namespace
