// The single-instance lock and the hand-over between a later start and the running copy,
// over real files and loopback sockets.
#include "instance/hand_over.h"
#include "instance/instance_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp.h"
#include "test_support.h"

namespace vorel::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw loopback connection, so that tests can send any bytes and end their side at will.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~RawClient() { ::close(fd_); }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // False once the server has gone (a dripping client finds out this way).
  bool try_send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything the server sends until it closes; nothing when it keeps quiet past `limit`.
  std::optional<std::string> receive_all(std::chrono::milliseconds limit = 10s) {
    std::string got;
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;  // closed (a reset counts as closed too)
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// What the server delivered to the event loop, shared with the server thread (which
// outlives the test that started it).
struct Delivered {
  std::mutex mutex;
  std::vector<HandOverRequest> requests;
  std::vector<std::optional<std::string>> links() {
    std::lock_guard lock(mutex);
    std::vector<std::optional<std::string>> all;
    for (const auto& request : requests) all.push_back(request.link);
    return all;
  }
  void clear() {
    std::lock_guard lock(mutex);
    requests.clear();
  }
};

const std::string kJoin = "vorel://join/";
// The server is given this stand-in rule, so that the limits of the protocol can be shown
// with links of any length.
bool stand_in_is_valid_link(std::string_view link) { return link.starts_with(kJoin); }

struct Serving {
  uint16_t port = 0;
  std::string token;
};

// Starts a hand-over server in `dir` that records what it delivers; its port and token as
// instance.ipc names them.
Serving serve(const fs::path& dir, std::shared_ptr<Delivered> delivered) {
  auto started = start_hand_over_server(
      {.data_dir = dir,
       .is_valid_link = stand_in_is_valid_link,
       .deliver = [delivered](const HandOverRequest& request) {
         std::lock_guard lock(delivered->mutex);
         delivered->requests.push_back(request);
       }});
  if (!started) throw std::runtime_error(started.error());
  std::string line = test::read_text(dir / "instance.ipc");
  std::smatch match;
  if (!std::regex_match(line, match, std::regex("([0-9]+) ([0-9a-f]{32})\n")))
    throw std::runtime_error("instance.ipc reads " + line);
  return {static_cast<uint16_t>(std::stoi(match[1])), match[2]};
}

// A later start: the real `vorel` in the data folder `dir`, without a display, so that it
// can only hand over (or fail at its window, should it become the running copy).
test::ProcessResult start_vorel(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{test::vorel_exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunOptions options;
  options.env = {{"VOREL_HOME", dir.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                 {"GSETTINGS_BACKEND", "memory"}};
  options.timeout = 60s;
  return test::run_process(argv, options);
}

std::future<test::ProcessResult> start_vorel_async(const fs::path& dir, const std::vector<std::string>& args) {
  return std::async(std::launch::async, start_vorel, dir, args);
}

// A join link that the real shell accepts (and so hands over).
const std::string kValidJoin = "vorel://join/abcdefghijklmnop_-42#k=v";

// Entries of a folder of /proc/self: its threads ("task") or its descriptors ("fd").
std::size_t count_of(const char* what) {
  auto entries = fs::directory_iterator(fs::path("/proc/self") / what);
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

class HandOverServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Serving serving = serve(dir_.path(), delivered_);
    port_ = serving.port;
    token_ = serving.token;
  }

  // The reply to one raw request: "ok\n" or "" (closed without a reply).
  std::string reply_to(const std::string& bytes, bool end_sending) {
    RawClient client(port_);
    client.send(bytes);
    if (end_sending) client.end_sending();
    auto reply = client.receive_all();
    EXPECT_TRUE(reply.has_value()) << "the server neither answered nor closed";
    return reply.value_or("(no answer)");
  }

  test::TempDir dir_;
  // Held first, as the shell holds it before it serves: later starts hand over to it.
  std::optional<platform::FileLock> held_ = take_instance_lock(dir_.path());
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  uint16_t port_ = 0;
  std::string token_;
};

std::string join_link(std::size_t length) {
  std::string link = kJoin + std::string(16, 'a') + "#";
  return link + std::string(length - link.size(), 'f');
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(HandOverServer, ServesOnANamedThreadWithAFreshToken) {
  // The thread names itself once it runs.
  auto named = [] {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
      if (test::read_text(task.path() / "comm") == "instance-ipc\n") return true;
    return false;
  };
  auto deadline = Clock::now() + 10s;
  while (!named() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(named());

  // A second server (a later run) gets a token of its own, in a file only its owner reads,
  // whatever the file it replaces allowed.
  EXPECT_EQ(fs::status(dir_ / "instance.ipc").permissions(), fs::perms(0600));
  fs::permissions(dir_ / "instance.ipc", fs::perms(0644));
  std::string first_token = token_;
  SetUp();
  EXPECT_NE(token_, first_token);
  EXPECT_EQ(fs::status(dir_ / "instance.ipc").permissions(), fs::perms(0600));
}

TEST_F(HandOverServer, ClientShowAndOpenAreDelivered) {
  auto shown = hand_over(dir_.path(), std::nullopt);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  std::string link = kJoin + "abcdefghijklmnop#t=1";
  auto opened = hand_over(dir_.path(), link);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // A join link of the full 2048 bytes makes a line of 2086 bytes.
  auto longest = hand_over(dir_.path(), join_link(2048));
  ASSERT_TRUE(longest.has_value()) << longest.error();

  EXPECT_EQ(delivered_->links(),
            (std::vector<std::optional<std::string>>{std::nullopt, link, join_link(2048)}));
}

TEST_F(HandOverServer, RequestsAreAcceptedOrRefusedByteForByte) {
  const std::string link = join_link(40);
  const std::string open = "open " + token_ + " ";
  // "open " + token + " " is 38 bytes: this link makes the line exactly 2176 bytes.
  const std::string longest = join_link(2176 - 38);
  const struct {
    std::string name;
    std::string bytes;
    bool end_sending;
    bool accepted;
    std::optional<std::string> link;
  } cases[] = {
      {"show", "show " + token_ + "\n", false, true, std::nullopt},
      {"show with CR LF", "show " + token_ + "\r\n", false, true, std::nullopt},
      {"bytes after the line end are not looked at", "show " + token_ + "\nopen x", false, true,
       std::nullopt},
      {"no line end, then the peer ends its side", "show " + token_, true, true, std::nullopt},
      {"open", open + link + "\n", false, true, link},
      {"open of exactly 2176 bytes", open + longest + "\n", false, true, longest},
      {"two spaces", "show  " + token_ + "\n", false, false, {}},
      {"token in upper case", "show " + upper(token_) + "\n", false, false, {}},
      {"wrong token", "show 0123456789abcdef0123456789abcdef\n", false, false, {}},
      {"command in upper case", "SHOW " + token_ + "\n", false, false, {}},
      {"show of 129 bytes", "show " + token_ + " " + std::string(129 - 38, 'x') + "\n", false,
       false, {}},
      {"open of 2177 bytes", open + longest + "f\n", false, false, {}},
      {"2177 bytes without a line end", open + longest + "f", false, false, {}},
      {"8000 bytes", open + join_link(8000) + "\n", false, false, {}},
      {"link the shell does not accept", open + "vorel://other/abcdefghijklmnop\n", false, false,
       {}},
      {"open without a link", "open " + token_ + "\n", false, false, {}},
      {"open with an empty link", open + "\n", false, false, {}},
      {"open with two spaces", "open " + token_ + "  " + link + "\n", false, false, {}},
      {"open with a fourth field", open + link + " x\n", false, false, {}},
      {"open with the wrong token", "open " + upper(token_) + " " + link + "\n", false, false, {}},
      {"not UTF-8", open + link + "\xff\n", false, false, {}},
      {"empty line", "\n", false, false, {}},
      {"nothing, then the peer ends its side", "", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered_->clear();
    EXPECT_EQ(reply_to(c.bytes, c.end_sending), c.accepted ? "ok\n" : "");
    auto expected = c.accepted ? std::vector<std::optional<std::string>>{c.link}
                               : std::vector<std::optional<std::string>>{};
    EXPECT_EQ(delivered_->links(), expected);
  }
}

TEST_F(HandOverServer, SilentClientIsDroppedAndTheNextOneServed) {
  RawClient silent(port_);
  auto connected = Clock::now();
  RawClient next(port_);
  next.send("show " + token_ + "\n");

  EXPECT_EQ(next.receive_all(30s), "ok\n");
  auto dropped = silent.receive_all(30s);
  auto waited = Clock::now() - connected;
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, "");
  EXPECT_GE(waited, 900ms);
  EXPECT_EQ(delivered_->links().size(), 1u);
}

TEST_F(HandOverServer, ADrippingClientHoldsUpNoOne) {
  ASSERT_TRUE(held_.has_value());  // later starts are the real program, handing over to us
  // A byte every 0.9 s, each within any per-read time-out: only a deadline for the whole
  // line stops it before its 35 s are up.
  RawClient dripper(port_);
  const std::string line = "show " + token_ + "\n";
  auto dripping = std::async(std::launch::async, [&] {
    auto started = Clock::now();
    for (char c : line) {
      if (!dripper.try_send(std::string(1, c))) break;
      if (auto closed = dripper.receive_all(900ms)) return std::pair(Clock::now() - started, *closed);
    }
    return std::pair(Clock::now() - started, std::string("(not closed)"));
  });

  for (int i = 0; i < 2; ++i) {
    auto later = start_vorel(dir_.path(), {kValidJoin});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.err, "");
  }
  auto [lasted, reply] = dripping.get();
  EXPECT_EQ(reply, "");  // closed without an answer
  EXPECT_LT(lasted, 10s);
  EXPECT_EQ(delivered_->links(), (std::vector<std::optional<std::string>>{kValidJoin, kValidJoin}));
}

TEST_F(HandOverServer, AFloodOfIdleConnectionsIsBounded) {
  const std::size_t threads_before = count_of("task");
  const std::size_t descriptors_before = count_of("fd");
  std::vector<std::unique_ptr<RawClient>> idle;
  auto add_idle = [&](int count) {
    for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  };
  // Fewer than the server serves at once: a real request is answered beside them.
  add_idle(48);
  auto beside = hand_over(dir_.path(), std::nullopt);
  EXPECT_TRUE(beside.has_value()) << beside.error();

  // Many more: they wait their turn, each is dropped within its deadline, and the server
  // holds no more than its 64 connections at a time meanwhile.
  add_idle(400);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most_threads{0}, most_descriptors{0};
  std::thread sampler([&] {
    while (!done) {
      most_threads = std::max(most_threads.load(), count_of("task"));
      most_descriptors = std::max(most_descriptors.load(), count_of("fd"));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::size_t answered = 0, kept = 0;
  for (auto& client : idle) {
    auto got = client->receive_all(60s);
    if (!got) ++kept;
    else if (!got->empty()) ++answered;
  }
  done = true;
  sampler.join();
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(answered, 0u);
  // Ours: the clients and the sampler's look at /proc.
  EXPECT_LE(most_descriptors.load(), descriptors_before + idle.size() + 64 + 1);
  // A thread that has given back its slot may still be on its way out as the next one starts,
  // holding nothing; hundreds never run at once.
  EXPECT_LE(most_threads.load(), threads_before + 2 * 64 + 1);
  auto after = hand_over(dir_.path(), std::nullopt);
  EXPECT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(delivered_->links().size(), 2u);
}

// Writes instance.ipc by hand for the client to read.
class HandOverClient : public ::testing::Test {
 protected:
  void write_ipc(const std::string& text) { test::write_text(dir_ / "instance.ipc", text); }
  std::string reason(const std::optional<std::string>& link = std::nullopt) {
    auto result = hand_over(dir_.path(), link);
    return result ? "(success)" : result.error();
  }
  test::TempDir dir_;
};

TEST_F(HandOverClient, MissingFileIsAReadFailure) {
  EXPECT_EQ(reason(), "read instance.ipc: No such file or directory (os error 2)");
}

TEST_F(HandOverClient, MalformedFiles) {
  for (const std::string text : {"", "\n", "1234", "1234\n", "abc 0123", "-1 tok", "++1 tok",
                                 "+ tok", "12a tok", "65536 tok", "99999999999999999999 tok",
                                 "0x10 tok"}) {
    SCOPED_TRACE(text);
    write_ipc(text);
    EXPECT_EQ(reason(), "instance.ipc is malformed");
  }
}

TEST_F(HandOverClient, NothingListening) {
  auto port = platform::probe_loopback_port(0);
  ASSERT_TRUE(port.has_value());
  write_ipc(std::to_string(*port) + " 0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(reason(), "connect: Connection refused (os error 111)");
}

// A stand-in running copy: accepts one connection, keeps the request line, answers as told.
class FakeRunningCopy {
 public:
  explicit FakeRunningCopy(std::optional<std::string> answer) {
    auto listener = platform::TcpListener::bind_loopback();
    if (!listener) throw std::runtime_error(listener.error());
    port = listener->port();
    serving_ = std::async(std::launch::async, [this, listener = std::move(*listener),
                                               answer = std::move(answer)]() mutable {
      auto stream = listener.accept();
      if (!stream) return std::string("(accept failed)");
      (void)stream->set_timeouts(10s, 10s);
      std::string request;
      std::array<std::byte, 4096> buffer;
      while (request.find('\n') == std::string::npos) {
        auto got = stream->receive_some(buffer);
        if (!got || *got == 0) break;
        request.append(reinterpret_cast<const char*>(buffer.data()), *got);
      }
      if (answer) {
        (void)stream->send_some(std::as_bytes(std::span(*answer)));
      } else {
        // Keeps the connection open past the client's patience.
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, 10s, [this] { return release_; });
      }
      return request;
    });
  }
  ~FakeRunningCopy() {
    release();
    unblock();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  // What the client sent; `patience` is how long a client may still be on its way.
  std::string request(std::chrono::milliseconds patience = 10s) {
    unblock(patience);
    return serving_.get();
  }

  uint16_t port = 0;

 private:
  // A client that never came (a failing test) must not leave accept waiting for good.
  void unblock(std::chrono::milliseconds patience = 10s) {
    if (!serving_.valid() || serving_.wait_for(patience) == std::future_status::ready) return;
    (void)platform::TcpStream::connect_loopback(port, 2s);
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::future<std::string> serving_;
};

TEST_F(HandOverClient, SendsTheRequestLineAsIs) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  {
    FakeRunningCopy copy(std::string("ok\n"));
    // Extra words after the token are ignored; one leading "+" on the port is accepted.
    write_ipc("  +" + std::to_string(copy.port) + "\n" + token + " trailing words\n");
    EXPECT_EQ(reason(), "(success)");
    EXPECT_EQ(copy.request(), "show " + token + "\n");
  }
  {
    FakeRunningCopy copy(std::string("ok \r\n"));
    write_ipc(std::to_string(copy.port) + " " + token + "\n");
    const std::string link = "vorel://join/abcdefghijklmnop#a b";  // sent exactly as given
    EXPECT_EQ(reason(link), "(success)");
    EXPECT_EQ(copy.request(), "open " + token + " " + link + "\n");
  }
}

TEST_F(HandOverClient, RunningCopyThatDoesNotAnswerOk) {
  for (const std::string answer : {"", "no\n", "okay\n", "ok\nok\n" "x", "\xff\n"}) {
    SCOPED_TRACE(answer);
    FakeRunningCopy copy(answer);
    write_ipc(std::to_string(copy.port) + " 0123456789abcdef0123456789abcdef\n");
    std::string got = reason();
    if (answer == "\xff\n") EXPECT_EQ(got, "reply: not valid UTF-8");
    else if (answer == "ok\nok\nx") EXPECT_EQ(got, "(success)");  // only the first line counts
    else EXPECT_EQ(got, "the running copy did not answer ok");
  }
}

TEST_F(HandOverClient, RunningCopyThatNeverAnswers) {
  FakeRunningCopy copy(std::nullopt);
  write_ipc(std::to_string(copy.port) + " 0123456789abcdef0123456789abcdef\n");
  auto started = Clock::now();
  EXPECT_EQ(reason(), "reply: Connection timed out (os error 110)");
  EXPECT_GE(Clock::now() - started, 1900ms);
}

TEST_F(HandOverClient, RunningCopyThatStreamsWithoutEndIsLeft) {
  auto listener = platform::TcpListener::bind_loopback();
  ASSERT_TRUE(listener.has_value());
  write_ipc(std::to_string(listener->port()) + " 0123456789abcdef0123456789abcdef\n");
  std::thread streamer([&listener] {
    auto stream = listener->accept();
    if (!stream) return;
    (void)stream->set_timeouts(10s, 10s);
    const std::string chunk(4096, 'o');
    // Until the client goes away (or a generous minute, should it never).
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && stream->send_some(std::as_bytes(std::span(chunk))))
      ;
  });
  auto started = Clock::now();
  EXPECT_EQ(reason(), "the running copy did not answer ok");
  EXPECT_LT(Clock::now() - started, 30s);  // it gave up, rather than read for the minute
  streamer.join();
}

// A later start while the lock's holder is still starting. The fixture is that holder.
class LaterStart : public ::testing::Test {
 protected:
  // What an earlier run left: the lock file and its instance.ipc, naming a port where nothing
  // listens any more, both written long ago.
  void leave_earlier_run(bool with_ipc) {
    test::write_text(dir_ / "instance.lock", "");
    fs::last_write_time(dir_ / "instance.lock", fs::file_time_type::clock::now() - 1h);
    if (with_ipc) write_stale_ipc(refusing_port(), fs::file_time_type::clock::now() - 1h);
  }
  void write_stale_ipc(uint16_t port, std::optional<fs::file_time_type> written = std::nullopt) {
    test::write_text(dir_ / "instance.ipc", std::to_string(port) + " 0123456789abcdef0123456789abcdef\n");
    if (written) fs::last_write_time(dir_ / "instance.ipc", *written);
  }
  static uint16_t refusing_port() {
    auto port = platform::probe_loopback_port(0);
    if (!port) throw std::runtime_error(port.error());
    return *port;
  }
  void take_lock() {
    holder_ = take_instance_lock(dir_.path());
    ASSERT_TRUE(holder_.has_value());
  }

  test::TempDir dir_;
  std::optional<platform::FileLock> holder_;
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
};

TEST_F(LaterStart, ALinkGivenWhileTheCopyStartsReachesIt) {
  for (const bool earlier_ipc : {false, true}) {
    SCOPED_TRACE(earlier_ipc ? "instance.ipc of an earlier run" : "no instance.ipc yet");
    // The lock file is an earlier run's too: only the mark the holder puts on it as it takes
    // the lock tells that the holder is starting.
    leave_earlier_run(earlier_ipc);
    take_lock();
    auto later = start_vorel_async(dir_.path(), {kValidJoin});
    // The holder is slow to reach its hand-over server; the later start waits for it.
    ASSERT_EQ(later.wait_for(3s), std::future_status::timeout) << later.get().err;
    serve(dir_.path(), delivered_);
    auto result = later.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(delivered_->links(), std::vector<std::optional<std::string>>{kValidJoin});
    delivered_->clear();
    holder_.reset();
    fs::remove(dir_ / "instance.ipc");
  }
}

TEST_F(LaterStart, TakesOverWhenTheStartingCopyEnds) {
  take_lock();
  auto later = start_vorel_async(dir_.path(), {kValidJoin});
  ASSERT_EQ(later.wait_for(3s), std::future_status::timeout) << later.get().err;
  holder_.reset();  // the starting copy died before it served
  // Now the running copy itself, the later start gets as far as its window.
  auto result = later.get();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot open a display"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("already running"), std::string::npos) << result.err;
}

TEST_F(LaterStart, AnInstanceIpcThatCannotBeTheHoldersIsNotUsed) {
  const std::string link = kJoin + "abcdefghijklmnop";
  for (const bool older_than_lock : {true, false}) {
    SCOPED_TRACE(older_than_lock ? "older than the lock, its port now someone else's"
                                 : "as new as the lock (coarse file times), its port refusing");
    take_lock();
    // Another program that answers anything "ok" took the earlier run's port.
    std::optional<FakeRunningCopy> stranger;
    if (older_than_lock) {
      stranger.emplace(std::string("ok\n"));
      write_stale_ipc(stranger->port, fs::file_time_type::clock::now() - 1h);
    } else {
      write_stale_ipc(refusing_port());
    }
    auto later = std::async(std::launch::async, [&] { return hand_over_or_take_lock(dir_.path(), link, 20s); });
    ASSERT_EQ(later.wait_for(700ms), std::future_status::timeout);
    serve(dir_.path(), delivered_);
    auto result = later.get();
    EXPECT_FALSE(result.lock.has_value());
    EXPECT_TRUE(result.handed_over.has_value()) << result.handed_over.error();
    EXPECT_EQ(delivered_->links(), std::vector<std::optional<std::string>>{link});
    if (stranger) {
      EXPECT_EQ(stranger->request(0ms), "");  // the link never went there
    }
    delivered_->clear();
    holder_.reset();
  }
}

TEST_F(LaterStart, WaitsOnlyForACopyThatIsStarting) {
  take_lock();
  // Starting, but its instance.ipc never comes (no hand-over server): the wait ends.
  auto started = Clock::now();
  auto result = hand_over_or_take_lock(dir_.path(), std::nullopt, 1s);
  EXPECT_GE(Clock::now() - started, 1s);
  EXPECT_FALSE(result.lock.has_value());
  EXPECT_EQ(result.handed_over.error(), "read instance.ipc: No such file or directory (os error 2)");

  // Running for an hour: its missing instance.ipc is reported at once.
  fs::last_write_time(dir_ / "instance.lock", fs::file_time_type::clock::now() - 1h);
  started = Clock::now();
  result = hand_over_or_take_lock(dir_.path(), std::nullopt, 20s);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_FALSE(result.lock.has_value());
  EXPECT_EQ(result.handed_over.error(), "read instance.ipc: No such file or directory (os error 2)");
}

TEST(InstanceLock, OneHolderAtATime) {
  test::TempDir dir;
  auto first = take_instance_lock(dir.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::exists(dir / "instance.lock"));
  // flock belongs to the open file, so a second open in this process competes like
  // another process would.
  EXPECT_FALSE(take_instance_lock(dir.path()).has_value());
  first.reset();
  EXPECT_TRUE(take_instance_lock(dir.path()).has_value());
}

TEST(InstanceLock, MissingDataFolderGivesNoLock) {
  test::TempDir dir;
  EXPECT_FALSE(take_instance_lock(dir / "missing").has_value());
}

TEST(InstanceLock, RetryingWaitsForTheHolderToLetGo) {
  test::TempDir dir;
  auto held = take_instance_lock(dir.path());
  ASSERT_TRUE(held.has_value());
  auto started = Clock::now();
  std::thread releaser([&held] {
    std::this_thread::sleep_for(500ms);
    held.reset();
  });
  auto taken = take_instance_lock_retrying(dir.path(), 20s);
  releaser.join();
  EXPECT_TRUE(taken.has_value());
  EXPECT_GE(Clock::now() - started, 500ms);
}

TEST(InstanceLock, RetryingGivesUpAfterItsLimit) {
  test::TempDir dir;
  auto held = take_instance_lock(dir.path());
  ASSERT_TRUE(held.has_value());
  auto started = Clock::now();
  EXPECT_FALSE(take_instance_lock_retrying(dir.path(), 400ms).has_value());
  EXPECT_GE(Clock::now() - started, 400ms);
}

}  // namespace
}  // namespace vorel::instance
