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

#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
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

class HandOverServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_hand_over_server(
        {.data_dir = dir_.path(),
         .is_valid_link = stand_in_is_valid_link,
         .deliver = [delivered = delivered_](const HandOverRequest& request) {
           std::lock_guard lock(delivered->mutex);
           delivered->requests.push_back(request);
         }});
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string line = test::read_text(dir_ / "instance.ipc");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex("([0-9]+) ([0-9a-f]{32})\n"))) << line;
    port_ = static_cast<uint16_t>(std::stoi(match[1]));
    token_ = match[2];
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
  // Queued behind the silent one: the server takes one connection at a time.
  RawClient next(port_);
  next.send("show " + token_ + "\n");

  auto dropped = silent.receive_all(30s);
  auto waited = Clock::now() - connected;
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, "");
  EXPECT_GE(waited, 900ms);
  EXPECT_EQ(next.receive_all(30s), "ok\n");
  EXPECT_EQ(delivered_->links().size(), 1u);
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
  std::string request() {
    unblock();
    return serving_.get();
  }

  uint16_t port = 0;

 private:
  // A client that never came (a failing test) must not leave accept waiting for good.
  void unblock() {
    if (!serving_.valid() || serving_.wait_for(10s) == std::future_status::ready) return;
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
