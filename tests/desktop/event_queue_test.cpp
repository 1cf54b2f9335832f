// The door into the event loop, the reply channels, and the routing of page messages —
// without a display: the loop's toolkit side is exercised by the tests under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "http/loopback.h"
#include "shell/loop/event_queue.h"
#include "shell/loop/reply.h"
#include "shell/page/page_message_handler.h"
#include "shell/page/shell_to_page.h"
#include "test_support.h"

namespace vorel::shell {
namespace {

TEST(EventQueue, KeepsOrderWakesOncePerBatchAndRefusesAfterClose) {
  int wakes = 0;
  auto queue = std::make_shared<EventQueue>([&] { ++wakes; });
  EventSender sender(queue);
  EXPECT_TRUE(sender.post(event::Menu{"a"}));
  EXPECT_TRUE(sender.post(event::Menu{"b"}));
  EXPECT_EQ(wakes, 1);
  auto events = queue->take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::Menu>(events[0]).id, "a");
  EXPECT_EQ(std::get<event::Menu>(events[1]).id, "b");
  EXPECT_TRUE(sender.post(event::Show{}));
  EXPECT_EQ(wakes, 2);

  queue->close();
  EXPECT_FALSE(sender.post(event::Show{}));
  EXPECT_TRUE(queue->take_all().empty());
  EXPECT_FALSE(EventSender{}.post(event::Show{}));
}

TEST(EventQueue, ClosingDropsWaitingRequestsAsNoAnswer) {
  auto queue = std::make_shared<EventQueue>(nullptr);
  auto [reply, answer] = reply_channel<bool>();
  ASSERT_TRUE(EventSender(queue).post(event::StopEngine{std::move(reply)}));
  std::optional<bool> got = true;
  std::thread waiter([&, &answer = answer] { got = answer.wait(); });
  queue->close();
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

// A refused post drops what it carried: an owned engine in an EngineReplaced event is
// stopped rather than left running with nobody holding it.
TEST(EventQueue, ARefusedEngineIsStopped) {
  test::TempDir data;
  auto engine = engine::ensure_engine(data.path(), test::resources_dir());
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_NE(engine->process(), nullptr);
  const uint16_t port = engine->port();
  auto queue = std::make_shared<EventQueue>(nullptr);
  queue->close();
  EXPECT_FALSE(EventSender(queue).post(event::EngineReplaced{std::move(*engine)}));
  EXPECT_FALSE(http::engine_healthy(port));
}

TEST(Reply, AnswersOnceAndTimesOut) {
  auto [reply, answer] = reply_channel<int>();
  reply.send(3);
  reply.send(4);
  EXPECT_EQ(answer.wait(), 3);
  auto [silent, unanswered] = reply_channel<int>();
  EXPECT_EQ(unanswered.wait_for(std::chrono::milliseconds(20)), std::nullopt);
}

// The next page decision waiting in the driver's channel, if any.
std::optional<UiIn> next_decision(ota::driver::DriverReceiver& decisions) {
  auto received = decisions.receive_until(std::chrono::steady_clock::now());
  auto* message = std::get_if<ota::driver::DriverMessage>(&received);
  if (!message) return std::nullopt;
  return std::get<UiIn>(*message);
}

struct Routed {
  std::vector<PickIn> folder_requests;
};

TEST(PageMessageHandler, HearsOnlyTheEnginesPagesAndRoutesByKind) {
  auto queue = std::make_shared<EventQueue>(nullptr);
  auto port = std::make_shared<EnginePortCell>(4321);
  auto [inbox, decisions] = ota::driver::driver_channel();
  Routed routed;
  PageMessageHandler handler(
      EventSender(queue), port,
      [&](const PickIn& request, const EventSender&) { routed.folder_requests.push_back(request); }, inbox);

  handler.handle_page_message("https://example.com/", R"({"t":"hello"})");
  handler.handle_page_message("http://127.0.0.1:4322/", R"({"t":"choose-folder","id":1})");
  handler.handle_page_message("data:text/html,x", R"({"t":"hello"})");
  EXPECT_EQ(next_decision(decisions), std::nullopt);
  EXPECT_TRUE(routed.folder_requests.empty());

  handler.handle_page_message("http://127.0.0.1:4321/org/local/settings", R"({"t":"hello","extra":1})");
  handler.handle_page_message("http://localhost:4321/", R"({"t":"choose-folder","id":9,"prompt":"P"})");
  handler.handle_page_message("about:blank", R"({"t":"busy"})");
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"choose-folder"})");  // no id: dropped
  handler.handle_page_message("http://127.0.0.1:4321/", "not json");
  EXPECT_EQ(next_decision(decisions), UiIn::Hello);
  EXPECT_EQ(next_decision(decisions), UiIn::Busy);
  EXPECT_EQ(next_decision(decisions), std::nullopt);
  ASSERT_EQ(routed.folder_requests.size(), 1u);
  EXPECT_EQ(routed.folder_requests[0], (PickIn{9, "P", std::nullopt}));
  EXPECT_TRUE(queue->take_all().empty());  // nothing is answered to the page

  // The page moved with the engine: the old port is a stranger now.
  port->store(5000);
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"check"})");
  EXPECT_EQ(next_decision(decisions), std::nullopt);
}

TEST(PageMessageHandler, DecisionsForADriverThatEndedAreDropped) {
  auto [inbox, decisions] = ota::driver::driver_channel();
  { auto gone = std::move(decisions); }
  EXPECT_FALSE(inbox.send(UiIn::Hello));
  PageMessageHandler handler(EventSender{}, std::make_shared<EnginePortCell>(1), nullptr, inbox);
  handler.handle_page_message("http://127.0.0.1:1/", R"({"t":"hello"})");  // no effect, no crash
  PageMessageHandler without_driver(EventSender{}, std::make_shared<EnginePortCell>(1), nullptr, std::nullopt);
  without_driver.handle_page_message("http://127.0.0.1:1/", R"({"t":"hello"})");
}

TEST(ShellToPage, PostsScriptsInOrder) {
  auto queue = std::make_shared<EventQueue>(nullptr);
  EventSender sender(queue);
  EXPECT_TRUE(post_folder_answer(sender, 3, "/tmp"));
  EXPECT_TRUE(post_update_state(sender, ui_out::Updating{}));
  auto events = queue->take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::RunScript>(events[0]).script,
            folder_answer_script(R"({"t":"folder","id":3,"path":"/tmp"})"));
  EXPECT_EQ(std::get<event::RunScript>(events[1]).script, update_state_script(R"({"t":"updating"})"));
  queue->close();
  EXPECT_FALSE(post_folder_answer(sender, 4, std::nullopt));
}

}  // namespace
}  // namespace vorel::shell
