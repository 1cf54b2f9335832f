// The render service over real sockets, in this process, with pages that answer at once or
// stall: what hostile and slow clients cost, and how settings changes and job slots behave.
// (The desktop shell's own service is tested end to end in tests/e2e/render_service_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <span>
#include <thread>

#include "config/language.h"
#include "render_shell/service.h"
#include "test_support.h"

namespace vorel::render_shell {
namespace {

using namespace std::chrono_literals;

// Pages that hold every evaluation until released, so that jobs stay in flight.
class HeldPages final : public PageWorker {
 public:
  std::atomic<bool> released{false};
  std::expected<void, std::string> open(uint64_t, const std::string&, std::chrono::milliseconds) override { return {}; }
  std::expected<std::string, std::string> evaluate(uint64_t, const std::string& script, std::chrono::milliseconds) override {
    if (script == "document.title") return std::string(R"("Held")");
    while (!released) std::this_thread::sleep_for(10ms);
    return std::string(R"("{\"ok\":1}")");
  }
  void close(uint64_t) override {}
};

struct Service {
  std::shared_ptr<HeldPages> pages = std::make_shared<HeldPages>();
  std::atomic<int> language_changes{0};
  test::TempDir data;
  uint16_t port = 0;
  std::string token;

  Service() {
    auto handlers = std::make_shared<ServiceHandlers>();
    handlers->browse = pages;
    handlers->settings = std::make_shared<SettingsHandler>(data.path(), [this] { ++language_changes; });
    auto listener = RenderListener::bind(handlers);
    if (!listener) return;
    port = listener->port();
    token = listener->token();
    (void)std::move(*listener).serve();
  }
  ~Service() { pages->released = true; }

  std::string post(const std::string& path, const std::string& body) const {
    return "POST " + path + " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

std::optional<platform::TcpStream> connect(uint16_t port) {
  auto stream = platform::TcpStream::connect_loopback(port, 5s);
  if (!stream) return std::nullopt;
  (void)stream->set_timeouts(60s, 10s);
  return std::move(*stream);
}

void send_text(platform::TcpStream& stream, std::string_view text) {
  while (!text.empty()) {
    auto sent = stream.send_some(std::as_bytes(std::span(text.data(), text.size())));
    if (!sent || *sent == 0) return;
    text.remove_prefix(*sent);
  }
}

std::string read_all(platform::TcpStream& stream) {
  std::string all;
  std::array<std::byte, 4096> buffer;
  for (;;) {
    auto got = stream.receive_some(buffer);
    if (!got || *got == 0) return all;
    all.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

std::string round_trip(uint16_t port, const std::string& request) {
  auto stream = connect(port);
  if (!stream) return "(no connection)";
  send_text(*stream, request);
  return read_all(*stream);
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(RenderServiceLimits, IdleAndDrippingClientsCostBoundedThreadsAndGetCutOff) {
  Service service;
  ASSERT_NE(service.port, 0);
  const auto before = thread_count();
  std::vector<platform::TcpStream> idle;
  for (int i = 0; i < 300; ++i)
    if (auto stream = connect(service.port)) idle.push_back(std::move(*stream));
  ASSERT_EQ(idle.size(), 300u);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(thread_count(), before + 260) << "a thread for every idle connection";

  // A byte every half second: cut off when the request's time is up, not kept for good.
  const auto started = std::chrono::steady_clock::now();
  auto dripper = connect(service.port);
  ASSERT_TRUE(dripper);
  std::string answer;
  std::thread reader([&] { answer = read_all(*dripper); });
  const std::string request = service.post("/settings-changed", R"({"key":"lang"})");
  for (char c : request) {
    if (!answer.empty() || std::chrono::steady_clock::now() - started > 60s) break;
    send_text(*dripper, std::string_view(&c, 1));
    std::this_thread::sleep_for(500ms);
  }
  reader.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request")) << answer;
  EXPECT_NE(answer.find(R"({"error":"read: )"), std::string::npos) << answer;
  // The idle ones beyond the limit waited for the first ones' time to run out, then the
  // dripper got its own ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);

  // Once the idle ones are gone, everybody is served again at once.
  idle.clear();
  EXPECT_TRUE(round_trip(service.port, service.post("/settings-changed", R"({"key":"lang"})")).ends_with(R"({"ok":true})"));
}

TEST(RenderServiceLimits, FourJobsRunAtOnceAndASlowJobBlocksNobodyElse) {
  Service service;
  ASSERT_NE(service.port, 0);
  const std::string job = service.post("/browse", R"({"url":"https://unsplash.com/","script":"return 1","timeoutMs":60000})");
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::async(std::launch::async, [&] { return round_trip(service.port, job); }));
  std::string fifth;
  for (int i = 0; i < 100 && !fifth.starts_with("HTTP/1.1 503"); ++i) {
    std::this_thread::sleep_for(50ms);
    fifth = round_trip(service.port, job);
  }
  EXPECT_TRUE(fifth.ends_with(R"({"error":"too many pages open; try again in a moment"})")) << fifth;

  // Other requests are answered while the four jobs wait on their pages.
  EXPECT_TRUE(round_trip(service.port, service.post("/settings-changed", R"({"key":"x"})")).ends_with(R"({"ok":true})"));

  service.pages->released = true;
  for (auto& answer : held) {
    const auto text = answer.get();
    EXPECT_TRUE(text.ends_with(R"({"ok":true,"value":1,"title":"Held"})")) << text;
  }
}

TEST(RenderServiceLimits, ASettingsChangeReportsOnlyALanguageChange) {
  Service service;
  ASSERT_NE(service.port, 0);
  auto notify = [&] { return round_trip(service.port, service.post("/settings-changed", R"({"key":"lang"})")); };
  test::write_text(service.data / "settings.json", R"({"lang":"vi"})");
  EXPECT_TRUE(notify().ends_with(R"({"ok":true})"));
  EXPECT_EQ(config::shell_language(), config::Language::Vietnamese);
  EXPECT_EQ(service.language_changes, 1);
  EXPECT_TRUE(notify().ends_with(R"({"ok":true})"));  // unchanged: nothing to relabel
  EXPECT_EQ(service.language_changes, 1);
  test::write_text(service.data / "settings.json", R"({"lang":"en"})");
  notify();
  EXPECT_EQ(service.language_changes, 2);
  EXPECT_EQ(config::shell_language(), config::Language::English);
}

}  // namespace
}  // namespace vorel::render_shell
