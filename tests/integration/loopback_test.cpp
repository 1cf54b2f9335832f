// The loopback client against real peers: Python's http.server, and a raw-socket server in
// this file that answers canned bytes, closes early, resets, stays silent or keeps the
// connection open.
#include "http/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/tcp.h"
#include "test_support.h"

// Runs the loopback client (loopback_request, loopback_stream and engine_healthy) against servers
// that the tests start themselves, and checks status, body, error kind, error text and elapsed
// time. PythonServer is a child process whose port is read from its announcement. RawServer plays
// a Script on a thread for a single connection and records what the client sent. A test builds the
// server, makes the call, and may then call stop(), which joins the thread and hands over the
// recorded bytes. Both kinds are shut down by their destructors, so a failed assertion leaves no
// thread or process behind.
extern char** environ;

namespace vorel::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The decimal number that follows the first `marker` in `text`; 0 when there is none.
std::size_t number_after(const std::string& text, const std::string& marker) {
  // The match is case-sensitive, and strtoul stops at the first character that is not a digit: "
  // port " in "port 39395 (http" style text yields 39395. A result of 0 can therefore mean a
  // missing marker, a marker with no number after it, or a real zero.
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  return std::strtoul(text.c_str() + at + marker.size(), nullptr, 10);
}

// A listening socket on 127.0.0.1 at a port that the system chose.
struct Listener {
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address carries port 0, which asks the system for a free port. getsockname has to
    // come after bind, because that is when the chosen port exists.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen: " + platform::last_os_error_text());
    // The socket address holds the port in network byte order; callers get it in host order.
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

// What the raw server does with the one connection that it accepts.
struct Script {
  bool read_request;   // read the whole request (head and Content-Length body) first, or
                       // leave it unread once it starts arriving
  std::string answer;  // then send these bytes
  bool reset;          // instead of answering, close with a reset (RST)
  bool hold;           // after answering, keep the connection open until stop()
  bool hang_up_first = false;  // send FIN right after accepting, before anything else
  bool trickle = false;        // send the answer a byte at a time
};

// These helpers fill Script by position: read_request, answer, reset, hold, then optionally
// hang_up_first and trickle. Reordering the fields would silently change what each helper means,
// since most of them are bool.
Script answers(std::string bytes) { return {true, std::move(bytes), false, false}; }
Script answers_and_stays_open(std::string bytes) { return {true, std::move(bytes), false, true}; }
// An empty answer with hold set: the request is taken in full, nothing comes back, and the
// connection stays up until stop().
Script stays_silent() { return {true, "", false, true}; }
Script resets_after_request() { return {true, "", true, false}; }
// The request stays in the receive buffer, so a large enough body fills the buffers on both sides
// and the client's sends stall.
Script never_reads() { return {false, "", false, true}; }
// Half-closes at once, then resets when the request arrives: the client, already told that
// the peer is done, gets EPIPE on its next send, which raises SIGPIPE unless suppressed.
Script hangs_up_at_once() { return {false, "", true, false, true}; }

// Serves one connection on its own thread. The server thread alone writes received_, and stop()
// reads it after joining, so no lock is needed. A test that needs several connections needs
// several servers.
class RawServer {
 public:
  explicit RawServer(Script script) : script_(std::move(script)) {
    // The thread starts in the constructor body, when the listener is already listening, so a
    // client may connect as soon as the constructor returns, even before accept() runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() { stop(); }
  uint16_t port() const { return listener_.port; }

  // Lets a held connection go, waits for the server to finish, and returns every byte the
  // client sent on the connection until it closed.
  std::string stop() {
    // Makes stop() repeatable: a test may call it and the destructor calls it again. Without the
    // check, the second set_value() would throw because a promise can be satisfied once.
    if (thread_.joinable()) {
      // The promise keeps its value, so the release works even when the server thread has not
      // reached its wait yet. Scripts that do not hold the connection simply never look at it.
      release_.set_value();
      ::shutdown(listener_.fd, SHUT_RDWR);  // wakes accept() when no client ever came
      thread_.join();
    }
    return received_;
  }

 private:
  void serve() {
    int conn = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    // The limit applies to each receive, not to the whole connection. When it expires, recv fails
    // and read_some returns false, just as at the end of the stream.
    timeval limit{30, 0};  // a broken test must not hang the server for ever
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (script_.hang_up_first) ::shutdown(conn, SHUT_WR);
    if (script_.read_request) read_request(conn);
    else wait_for_data(conn);
    if (script_.reset) {
      // Lingering switched on with a time of zero makes close() drop the connection with an RST
      // instead of the usual FIN.
      linger hard{1, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      // Separate sends with short pauses let the client meet the answer cut at awkward places,
      // such as inside a chunk size or between CR and LF.
      if (script_.trickle) {
        for (char c : script_.answer) {
          ::send(conn, &c, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      } else {
        ::send(conn, script_.answer.data(), script_.answer.size(), MSG_NOSIGNAL);
      }
      // A held connection sends no FIN until stop() is called, so the client cannot take the end
      // of the connection as the end of the body. The shutdown that follows sends that FIN while
      // still leaving the receiving side open.
      if (script_.hold) release_.get_future().wait();
      ::shutdown(conn, SHUT_WR);
      // Drains the client's bytes until it closes. Closing with unread data would make the system
      // send a reset, which could destroy an answer still on its way, and the recording would be
      // incomplete.
      read_to_end(conn);
    }
    ::close(conn);
  }

  // Appends whatever one receive delivers to received_. End of stream, error and timeout all
  // return false, and the callers treat them alike by giving up.
  bool read_some(int conn) {
    char buffer[4096];
    ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // Reads until the blank line, then until the announced body is there. For a body of 204800 bytes
  // the target is head_end + 4 + 204800, where 4 is the length of the blank-line marker. A length
  // of zero, or no such header, ends the read right after the head.
  void read_request(int conn) {
    std::size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos)
      if (!read_some(conn)) return;
    // The search is confined to the head so that body text cannot pass for the header. The leading
    // CRLF in the marker ties the match to the start of a header line.
    std::size_t body_length = number_after(received_.substr(0, head_end), "\r\nContent-Length: ");
    while (received_.size() < head_end + 4 + body_length)
      if (!read_some(conn)) return;
  }

  // Returns once the client has started sending, without taking any of it.
  static void wait_for_data(int conn) {
    // MSG_PEEK waits for a byte but leaves it in the buffer, so the request stays unread.
    char byte;
    ::recv(conn, &byte, 1, MSG_PEEK);
  }

  void read_to_end(int conn) {
    while (read_some(conn)) {
    }
  }

  Script script_;
  Listener listener_;
  std::string received_;
  std::promise<void> release_;
  // Must stay joined before the other members go away, because serve() uses all of them; the
  // destructor's call to stop() sees to that.
  std::thread thread_;
};

// Python's http.server serving a folder, on a port that it chose and announced.
class PythonServer {
 public:
  explicit PythonServer(const std::filesystem::path& folder) {
    int out[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy that dup2 places on
    // descriptor 1 does not inherit the flag, so the child has the pipe as its standard output
    // alone.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string dir = folder.string();
    // "-u" turns off output buffering, which would otherwise keep the announcement from reaching
    // the pipe, and the port "0" lets the system choose. The array points into dir, which has to
    // live until the spawn call returns.
    std::vector<const char*> argv = {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", dir.c_str(), "0", nullptr};
    // posix_spawnp returns the error number rather than setting errno, hence the use of rc in the
    // message below.
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv.data()),
                          environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start python3: " + platform::os_error_text(rc));
    }
    // "Serving HTTP on 127.0.0.1 port 39395 (http://127.0.0.1:39395/) ..."
    std::string line = read_line(out[0], 30s);
    ::close(out[0]);
    port_ = static_cast<uint16_t>(number_after(line, " port "));
    if (port_ == 0) {
      // The destructor does not run for an object whose constructor throws, so the child has to be
      // ended here.
      stop();
      throw std::runtime_error("http.server did not announce its port: " + line);
    }
  }
  ~PythonServer() { stop(); }
  uint16_t port() const { return port_; }

 private:
  // Collects output until a newline, the deadline or the end of the pipe, so the result may be a
  // partial line or empty; the constructor notices that by finding no port.
  static std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = Clock::now() + timeout;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline again.
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      // The constructor has closed its own copy of the write end, so a child that exits early
      // shows up here as end of file instead of costing the full timeout.
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
  }

  void stop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // stop() is reached only after a successful spawn. That matters because kill() with -1 would
  // signal every process this user may signal.
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

LoopbackRequest make_request(uint16_t port, std::string method, std::string path,
                             std::string body = {}, std::chrono::seconds read_timeout = 10s) {
  LoopbackRequest request;
  request.port = port;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  request.read_timeout = read_timeout;
  return request;
}

LoopbackRequest get(uint16_t port, std::string path, std::chrono::seconds read_timeout = 10s) {
  return make_request(port, "GET", std::move(path), {}, read_timeout);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A port on which nothing listens right now.
uint16_t free_port() {
  auto port = platform::probe_loopback_port(0);
  if (!port) throw std::runtime_error(port.error());
  return *port;
}

// Takes the place of a returned value check in many tests. ASSERT_FALSE leaves this helper, not
// the calling test, and guards the reads of error(), which are valid only when there is no
// response.
void expect_broken(const std::expected<LoopbackResponse, LoopbackError>& result,
                   const std::string& message) {
  ASSERT_FALSE(result.has_value()) << "status " << result->status;
  EXPECT_EQ(result.error().kind, LoopbackError::Kind::Broken);
  EXPECT_EQ(result.error().message, message);
}

// --- Python's http.server --------------------------------------------------------------

TEST(LoopbackPython, HealthyWhenHealthAnswers200) {
  test::TempDir folder;
  test::write_text(folder / "health", "ok");
  PythonServer server(folder.path());
  EXPECT_TRUE(engine_healthy(server.port()));
}

TEST(LoopbackPython, OtherStatusIsAResponseButNotHealthy) {
  test::TempDir folder;
  // The folder is empty, so /health gives 404. The client reports that as a response with a
  // status; the error type is kept for failed exchanges.
  PythonServer server(folder.path());
  auto response = loopback_request(get(server.port(), "/health"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_NE(response->body.find("404"), std::string::npos);
  EXPECT_FALSE(engine_healthy(server.port()));
}

TEST(LoopbackPython, LargeBinaryBodyArrivesWhole) {
  test::TempDir folder;
  // 3,145,745 bytes, an odd size that leaves a partial last read for round buffer sizes. The fixed
  // seed makes the same bytes on each run, zero bytes included.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the server can be asked for it.
  std::ofstream(folder / "blob", std::ios::binary) << content;
  PythonServer server(folder.path());
  auto response = loopback_request(get(server.port(), "/blob"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
  EXPECT_TRUE(response->body == content) << "body of " << response->body.size() << " bytes";
}

// --- Raw-socket server -----------------------------------------------------------------

TEST(LoopbackRaw, GetSendsExactlyTheHeadWithContentLengthZero) {
  RawServer server(answers("HTTP/1.1 200 OK\r\n\r\n"));
  auto response = loopback_request(get(server.port(), "/health"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  // Comparing everything received until the client closed also shows that nothing follows the
  // blank line.
  EXPECT_EQ(server.stop(), "GET /health HTTP/1.1\r\n"
                           "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                           "Connection: close\r\n"
                           "Content-Length: 0\r\n"
                           "\r\n");
}

TEST(LoopbackRaw, PostSendsHeadersInOrderAndTheBody) {
  RawServer server(answers("HTTP/1.1 202 Accepted\r\n\r\n"));
  // 200 * 1024 is the 204800 expected in Content-Length below.
  std::string body(200 * 1024, 'b');
  auto request = make_request(server.port(), "POST", "/mcp", body);
  request.headers = {{"Authorization", "Bearer t0k"}, {"X-B", "2"}};
  auto response = loopback_request(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 202);
  EXPECT_TRUE(server.stop() == "POST /mcp HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                               "Connection: close\r\n"
                               "Content-Length: 204800\r\n"
                               "Authorization: Bearer t0k\r\n"
                               "X-B: 2\r\n"
                               "\r\n" + body);
}

struct AnswerCase {
  const char* name;
  std::string answer;
  std::optional<uint16_t> status;  // nullopt: Broken, not HTTP
  std::string body = {};
};

// The gzip case expects "Wiki" because the client removes the chunk framing (size 4, extension
// ignored) and leaves the other coding alone. With a space before the colon the header does not
// count as Transfer-Encoding, so the chunk text itself is the body. Without the zero chunk the
// body is incomplete, hence Broken. In the UTF-8 case, \x28 cannot follow \xc3.
const AnswerCase kAnswers[] = {
    {"no_reason_phrase", "HTTP/1.1 200\r\n\r\nok", 200, "ok"},
    {"chunked_after_gzip_with_extension",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4;x=y\r\nWiki\r\n0\r\n\r\n", 200,
     "Wiki"},
    {"space_before_colon_is_raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
     200, "0\r\n\r\n"},
    {"missing_zero_chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n",
     std::nullopt},
    {"head_not_utf8", "HTTP/1.1 200 OK\r\nX: \xc3\x28\r\n\r\n", std::nullopt},
    {"closes_without_answer", "", std::nullopt},
    {"closes_mid_head", "HTTP/1.1 200 OK\r\nContent-Le", std::nullopt},
};

class LoopbackAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(LoopbackAnswers, OverARealSocket) {
  const AnswerCase& c = GetParam();
  RawServer server(answers(c.answer));
  auto response = loopback_request(get(server.port(), "/x"));
  if (!c.status) return expect_broken(response, std::string(kNotHttp));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, *c.status);
  EXPECT_EQ(response->body, c.body);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoopbackAnswers, testing::ValuesIn(kAnswers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LoopbackRaw, ResetAfterTheRequestIsAReceiveError) {
  RawServer server(resets_after_request());
  expect_broken(loopback_request(get(server.port(), "/x")), platform::os_error_text(ECONNRESET));
}

TEST(LoopbackRaw, SilentServerIsBrokenAfterTheReadTimeout) {
  RawServer server(stays_silent());
  auto start = Clock::now();
  auto response = loopback_request(get(server.port(), "/health", 1s));
  double took = seconds_since(start);
  expect_broken(response, platform::os_error_text(ETIMEDOUT));
  // The lower bound sits a little under the 1 s timeout to allow for timer differences; the upper
  // one is loose for slow machines.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 20.0);
}

// The request says "Connection: close", and the client reads until the peer closes even when
// Content-Length is already satisfied. With the connection held, that ends in the timeout, and the
// complete answer is not returned.
TEST(LoopbackRaw, CompleteAnswerOnAConnectionLeftOpenIsBrokenAfterTheReadTimeout) {
  RawServer server(answers_and_stays_open("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  auto start = Clock::now();
  auto response = loopback_request(get(server.port(), "/health", 1s));
  double took = seconds_since(start);
  expect_broken(response, platform::os_error_text(ETIMEDOUT));
  EXPECT_GE(took, 0.9);
}

TEST(LoopbackRaw, PeerThatNeverReadsHitsTheSendTimeout) {
  RawServer server(never_reads());
  // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers take in. The read
  // timeout of 600 s makes sure that an error within the 60 s bound comes from the separate limit
  // on sending.
  auto request = make_request(server.port(), "POST", "/mcp", std::string(64 << 20, 'x'), 600s);
  auto start = Clock::now();
  auto response = loopback_request(request);
  double took = seconds_since(start);
  expect_broken(response, platform::os_error_text(ETIMEDOUT));
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 60.0);
}

TEST(LoopbackRaw, PeerGoneWhileSendingIsAnErrorNotASignal) {
  RawServer server(hangs_up_at_once());
  auto request = make_request(server.port(), "POST", "/mcp", std::string(64 << 20, 'x'));
  auto response = loopback_request(request);  // without MSG_NOSIGNAL, SIGPIPE ends the test
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, LoopbackError::Kind::Broken);
  // Which error appears depends on how the FIN and the reset fall between the client's sends, so
  // both are accepted.
  EXPECT_TRUE(response.error().message == platform::os_error_text(EPIPE) ||
              response.error().message == platform::os_error_text(ECONNRESET))
      << response.error().message;
}

TEST(LoopbackRaw, HealthyOnlyOn200) {
  RawServer ok(answers("HTTP/1.0 200 OK\r\n\r\n"));
  EXPECT_TRUE(engine_healthy(ok.port()));
  RawServer created(answers("HTTP/1.0 201 Created\r\n\r\n"));
  EXPECT_FALSE(engine_healthy(created.port()));
  RawServer garbage(answers("200 OK"));
  EXPECT_FALSE(engine_healthy(garbage.port()));
}

// --- No connection ---------------------------------------------------------------------

// A stream's answer: its body arrives piece by piece while the connection stays open, what
// ever the places where the bytes are split; an answer that is not 200 is read whole.
TEST(LoopbackStream, BodiesArriveAsTheyComeAndEndWhenAskedOrBroken) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nMcp-Session-Id: s-1\r\n\r\n";
  struct Case {
    std::string name;
    Script script;
    std::string want_body;  // what on_body gets before it says stop, or before the end
    bool want_error;
  };
  // The first script holds the connection and sends no zero chunk, so that stream can end well
  // only because the callback returns false at "hello world". The two error cases deliver nothing
  // to the callback.
  const std::vector<Case> cases = {
      {"chunked, a byte at a time", {true, head + "5\r\nhello\r\n6;x=y\r\n world\r\n", false, true, false, true},
       "hello world", false},
      {"chunked, ended by the last chunk", answers(head + "3\r\nabc\r\n0\r\n\r\n"), "abc", false},
      {"plain, to the end of the connection", answers("HTTP/1.1 200 OK\r\n\r\nevent: x\n"), "event: x\n", false},
      {"a chunk size that is not hex", answers(head + "zz\r\nabc\r\n"), "", true},
      {"a head that never ends", answers(std::string(70000, 'a')), "", true},
  };
  for (const auto& c : cases) {
    RawServer server(c.script);
    std::string body;
    auto response = loopback_stream(
        {.port = server.port(), .method = "GET", .path = "/mcp", .headers = {}, .body = {}, .read_timeout = 5s},
        [&](std::string_view piece) {
          body.append(piece);
          return body != "hello world";
        },
        [] { return true; });
    server.stop();
    EXPECT_EQ(body, c.want_body) << c.name;
    EXPECT_EQ(!response, c.want_error) << c.name;
    // The case names matter here: those starting with "chunked" use the shared head with the
    // session header. The lower-case lookup shows that header names match regardless of case.
    if (response && c.name.starts_with("chunked")) {
      EXPECT_EQ(header_value(*response, "mcp-session-id"), "s-1");
    }
  }

  // The callback throws its pieces away, so the nine bytes checked below must come from the
  // response itself.
  RawServer refused(answers("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such s"));
  auto response = loopback_stream({.port = refused.port(), .method = "GET", .path = "/mcp", .headers = {}, .body = {}},
                                  [](std::string_view) { return true; }, [] { return true; });
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "no such s");
}

TEST(LoopbackStream, AQuietStreamIsGivenUpWhenAskedOrAfterItsReadTimeout) {
  RawServer quiet(answers_and_stays_open("HTTP/1.1 200 OK\r\n\r\n"));
  // Written by the stopper thread while the stream's callback reads it, hence atomic.
  std::atomic<bool> going{true};
  auto started = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    going = false;
  });
  auto given_up = loopback_stream({.port = quiet.port(), .method = "GET", .path = "/", .headers = {}, .body = {},
                                   .read_timeout = 30s},
                                  [](std::string_view) { return true; }, [&] { return going.load(); });
  stopper.join();
  // Stopping on request counts as success. Ending within 2 s despite a 30 s read timeout shows
  // that the callback is consulted while no data arrives.
  EXPECT_TRUE(given_up);
  EXPECT_LT(Clock::now() - started, 2s);

  RawServer silent(answers_and_stays_open("HTTP/1.1 200 OK\r\n\r\n"));
  // Here the callback never asks to stop, so the 1 s read timeout ends the stream, and that is an
  // error.
  auto timed_out = loopback_stream({.port = silent.port(), .method = "GET", .path = "/", .headers = {}, .body = {},
                                    .read_timeout = 1s},
                                   [](std::string_view) { return true; }, [] { return true; });
  EXPECT_FALSE(timed_out);
}

TEST(LoopbackUnreachable, NothingListening) {
  uint16_t port = free_port();
  auto response = loopback_request(get(port, "/health"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, LoopbackError::Kind::Unreachable);
  EXPECT_EQ(response.error().message, platform::os_error_text(ECONNREFUSED));
  EXPECT_FALSE(engine_healthy(port));
}

TEST(LoopbackUnreachable, ConnectGivesUpAfterTwoSecondsWhateverTheReadTimeout) {
  // A listener whose accept queue is full drops further connection attempts, so they hang.
  Listener full(0);
  // Keeps the connected streams open while nobody accepts them. The first attempt that fails
  // within 300 ms is taken as the sign that the queue is full.
  std::vector<platform::TcpStream> queued;
  for (int i = 0; i < 64; ++i) {
    auto stream = platform::TcpStream::connect_loopback(full.port, 300ms);
    if (!stream) break;
    queued.push_back(std::move(*stream));
  }
  ASSERT_LT(queued.size(), 64u) << "the accept queue never filled";
  auto start = Clock::now();
  auto response = loopback_request(get(full.port, "/health", 600s));
  double took = seconds_since(start);
  ASSERT_FALSE(response.has_value());
  // A timeout while connecting is Unreachable, whereas the same ETIMEDOUT text during sending or
  // reading comes with Broken.
  EXPECT_EQ(response.error().kind, LoopbackError::Kind::Unreachable);
  EXPECT_EQ(response.error().message, platform::os_error_text(ETIMEDOUT));
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 20.0);
}

}  // namespace
}  // namespace vorel::http
