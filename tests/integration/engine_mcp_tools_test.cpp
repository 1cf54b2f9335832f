// The design tools of the engine's MCP endpoint as AI apps see them, through the real engine:
// answers that fit what the apps take (and say how to get the rest), schemas every model
// provider accepts, arguments checked against them, and change batches that cannot write
// over a change made meanwhile.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_under_test.h"
#include "test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vorel::test::read_text;

using vorel::test::eventually;
// The token that the live view's own client must set by hand, since it does not go through the
// fixture's client().
const std::string& kToken = vorel::test::kEngineToken;
// 32768 bytes: the longest answer text that call() accepts unless a test passes its own budget, as
// the tests that raise max_bytes do.
constexpr std::size_t kBudget = 32 * 1024;

// A live view of a design as the page holds one: the events' names and data, as they come.
class LiveView {
 public:
  // The thread starts last, in the body, when the token and the timeout are set and the mutex and
  // buffer it uses are constructed.
  LiveView(std::uint16_t port, const std::string& design_id) : client_("127.0.0.1", port) {
    client_.set_bearer_token_auth(kToken);
    client_.set_read_timeout(30);
    thread_ = std::thread([this, design_id] {
      // This call blocks for as long as the stream is open, so it runs on thread_. Chunks can end
      // in the middle of an event, which is why they are only appended here and split later by
      // events().
      client_.Get("/api/designs/" + design_id + "/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        body_.append(data, size);
        // Returning false would make httplib cancel the request.
        return true;
      });
    });
  }
  // The join must come before the members go: the thread's lambda uses body_ and mutex_ through
  // this, and destroying a std::thread that is still joinable terminates the program.
  ~LiveView() {
    client_.stop();  // ends the request now rather than at the next keep-alive
    thread_.join();
  }

  // The events so far, `: keep-alive` comments left out: {"event": name, "data": json}.
  std::vector<Json> events() {
    // The whole buffer is parsed again at each call, under the lock, so a test can poll this while
    // the thread appends.
    std::lock_guard lock(mutex_);
    std::vector<Json> events;
    // A blank line ends an event. A tail without one is still arriving and is left for a later
    // call.
    for (std::size_t at = 0, end; (end = body_.find("\n\n", at)) != std::string::npos; at = end + 2) {
      std::string block = body_.substr(at, end - at);
      // For "event: change\ndata: {}" this finds position 13: the name is the 6 characters from 7
      // on, and the JSON starts at 13 + 7 = 20. Blocks without both parts are skipped.
      auto data = block.find("\ndata: ");
      if (!block.starts_with("event: ") || data == std::string::npos) continue;
      // With exceptions turned off, broken JSON becomes a discarded value in the list instead of a
      // throw in the middle of a poll.
      events.push_back({{"event", block.substr(7, data - 7)}, {"data", Json::parse(block.substr(data + 7), nullptr, false)}});
    }
    return events;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  // The raw text of the stream since it opened, guarded by mutex_; nothing is removed from it.
  std::string body_;
};

// The helpers build on each other: rpc() sends one request, call() runs a tool through it and
// checks the form of the answer, and ok() and refused() add which outcome is expected. A test that
// uses them gets the length check without asking for it.
class McpToolsTest : public vorel::test::EngineTest {
 protected:

  // Sends without a session id. A failed connection gives null, and so does a JSON-RPC error,
  // whose answer has no "result"; call() hands that null on.
  Json rpc(const std::string& method, const Json& params) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto answer = client().Post("/mcp", request.dump(), "application/json");
    EXPECT_TRUE(answer) << method;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200) << answer->body.substr(0, 300);
    return Json::parse(answer->body)["result"];
  }

  // A tool's result, checked as every result must be: the text is the compact JSON of the
  // structured content (or the reason of an error), and it is no longer than `budget`.
  Json call(const std::string& name, const Json& arguments, std::size_t budget = kBudget) {
    // Null means that rpc() got no result, so there is no content to look into.
    Json result = rpc("tools/call", {{"name", name}, {"arguments", arguments}});
    if (result.is_null()) return result;
    EXPECT_EQ(result["content"].size(), 1u) << name;
    const std::string text = result["content"][0]["text"];
    EXPECT_LE(text.size(), budget) << name << " " << arguments.dump().substr(0, 200);
    if (result["isError"] == false) {
      // ordered_json keeps the keys in the order they arrived, so dump() can be compared with the
      // text byte for byte; sorted keys would make equal content differ.
      EXPECT_EQ(text, result["structuredContent"].dump()) << name;  // compact, not a pretty copy
    }
    return result;
  }
  // Returns only the structured content. The check is an EXPECT, so after an unexpected error the
  // test goes on with a null value.
  Json ok(const std::string& name, const Json& arguments, std::size_t budget = kBudget) {
    Json result = call(name, arguments, budget);
    EXPECT_EQ(result["isError"], false) << name << " " << result.dump().substr(0, 400);
    return result["structuredContent"];
  }
  // Returns the reason, so a test can look for words in it. It goes through call(), so refusals
  // have to fit the default budget too.
  std::string refused(const std::string& name, const Json& arguments) {
    Json result = call(name, arguments);
    EXPECT_EQ(result["isError"], true) << name << " " << arguments.dump().substr(0, 200);
    return result["content"][0].value("text", "");
  }

  std::string create(const std::string& name = "Poster") { return ok("create_design", {{"name", name}})["id"]; }

  // A design of 2,000 elements of three types, some with long texts, made through apply_changes.
  std::string make_large_design() {
    const std::string id = create("Large");
    // A new design is at version 1 and a batch is one step however many ops it has, so the two
    // batches answer with versions 2 and 3.
    for (int part = 0; part < 2; ++part) {
      Json ops = Json::array();
      for (int i = part * 1000; i < (part + 1) * 1000; ++i) {
        const std::string n = std::to_string(i);
        // Of five elements in a row one is a text, one an ellipse and three are rects. x is the
        // element's number, while y starts again at 0 after 299.
        Json element = {{"id", "el-" + n}, {"type", i % 5 == 0 ? "text" : i % 5 == 1 ? "ellipse" : "rect"}, {"x", i}, {"y", i % 300}};
        // The text's length follows i % 7: el-5 gets 5 * 60 = 300 letters, el-1995 gets none as
        // 1995 is 7 * 285. The quotes need escaping in JSON. A later test step expects exactly
        // these two texts.
        if (i % 5 == 0) element["text"] = std::string(static_cast<std::size_t>(i % 7) * 60, 'w') + "\"quoted\" line " + n;
        ops.push_back({{"op", "add"}, {"element", element}});
      }
      EXPECT_EQ(ok("apply_changes", {{"design_id", id}, {"ops", ops}})["version"], part + 2);
    }
    return id;
  }
  // Reads the design's file from the data directory, so a tool's answer is compared with what was
  // saved and not with another answer.
  Json stored(const std::string& id) { return Json::parse(read_text(file_of(id))); }
  fs::path file_of(const std::string& id) const { return data_ / "designs" / (id + ".json"); }
};

// ---- Answers that fit ---------------------------------------------------------------------

TEST_F(McpToolsTest, EveryDefaultAnswerFitsAndALargeDesignPagesWhole) {
  const std::string id = make_large_design();
  const Json design = stored(id);
  ASSERT_EQ(design["elements"].size(), 2000u);

  // The default answer of every tool (each checked against the budget by call()).
  const Json summary = ok("get_design", {{"id", id}});
  EXPECT_EQ(summary["elementCount"], 2000);
  EXPECT_EQ(summary["version"], 3);
  EXPECT_EQ(summary["background"], "#ffffff");
  ASSERT_EQ(summary["elements"].size(), 100u);
  // 7 % 5 is 2, so el-7 is a rect; the size of 100 by 100 was not sent and is filled in. Objects
  // of ordered_json compare key by key in order, so this fixes the order of the fields as well.
  EXPECT_EQ(summary["elements"][7], Json({{"id", "el-7"}, {"type", "rect"}, {"x", 7}, {"y", 7}, {"width", 100},
                                          {"height", 100}, {"version", 1}}));
  // The fields are repeated in next, so a caller that passes it on unchanged stays in the short
  // form.
  EXPECT_EQ(summary["next"], Json({{"id", id}, {"offset", 100},
                                   {"fields", {"id", "type", "x", "y", "width", "height", "version"}}}));
  EXPECT_NE(summary["note"].get<std::string>().find("summary"), std::string::npos);
  ok("list_designs", Json::object());
  ok("update_element", {{"design_id", id}, {"element_id", "el-3"}, {"set", {{"fill", "#123"}}}});
  ok("set_background", {{"design_id", id}, {"color", "#000"}});
  // Removing el-4 and adding it again puts it at the end of the list. From here on the element at
  // index n, for n from 4 to 1998, is el-(n+1), which the checks below count on.
  ok("remove_element", {{"design_id", id}, {"element_id", "el-4"}});
  ok("add_element", {{"design_id", id}, {"element", {{"id", "el-4"}, {"type", "line"}}}});
  const Json moved_all = [&] {
    Json ops = Json::array();
    for (int i = 0; i < 1000; ++i) ops.push_back({{"op", "update"}, {"id", "el-" + std::to_string(i)}, {"set", {{"y", 1}}}});
    return ok("apply_changes", {{"design_id", id}, {"ops", ops}});
  }();
  // A thousand whole elements do not fit the budget, so the answer holds the first part of them
  // and next names the others by id.
  const std::size_t answered = moved_all["elements"].size();
  EXPECT_GT(answered, 0u);
  EXPECT_LT(answered, 1000u);
  // The ids left over start right after the last one answered: with el-0 to el-49 in the answer,
  // the first would be el-50.
  EXPECT_EQ(moved_all["next"]["element_ids"][0], moved_all["elements"].size() == 0 ? "el-0" : "el-" + std::to_string(answered));
  EXPECT_EQ(ok("get_design", moved_all["next"])["elements"][0]["y"], 1);  // next reads the rest

  // Paging with offset and limit, following next, gives every element once, whole.
  const Json now = stored(id);
  Json paged = Json::array();
  // The limit asks for all 2000 at once, so it is the budget that ends a page here.
  Json arguments = {{"id", id}, {"offset", 0}, {"limit", 2000}};
  // The bound stops the test if next should go on without end; the comparison after the loop then
  // fails.
  for (int pages = 0; pages < 100; ++pages) {
    Json page = ok("get_design", arguments);
    // The offset must equal the number collected so far, which rules out a gap or an overlap
    // between pages.
    EXPECT_EQ(page["offset"], paged.size());
    for (auto& element : page["elements"]) paged.push_back(element);
    if (!page.contains("next")) break;
    EXPECT_TRUE(page["note"].is_string());
    arguments = page["next"];
  }
  EXPECT_EQ(paged, now["elements"]);
  // A limit is kept, and the summary's next goes on in the summary's form.
  EXPECT_EQ(ok("get_design", {{"id", id}, {"offset", 1990}, {"limit", 5}})["elements"].size(), 5u);
  // Five elements, 1995 to 1999, remain, yet there is no next: here the caller's own limit ended
  // the page, not the budget.
  EXPECT_FALSE(ok("get_design", {{"id", id}, {"offset", 1990}, {"limit", 5}}).contains("next"));
  const Json more = ok("get_design", summary["next"]);
  EXPECT_EQ(more["offset"], 100);
  // Index 100 now holds el-101. Its y was 101 and its version 1 until the batch of updates set y
  // to 1 and raised the version to 2.
  EXPECT_EQ(more["elements"][0], Json({{"id", "el-101"}, {"type", "ellipse"}, {"x", 101}, {"y", 1}, {"width", 100},
                                       {"height", 100}, {"version", 2}}));  // el-4 went to the top
  // An offset past the end is an empty page, while a negative one is refused below.
  EXPECT_EQ(ok("get_design", {{"id", id}, {"offset", 5000}})["elements"], Json::array());

  // element_ids and fields.
  Json picked = ok("get_design", {{"id", id}, {"element_ids", {"el-1995", "el-5", "el-5"}}, {"fields", {"text", "x"}}});
  // The elements come in the order asked for, the repeated el-5 once. The id is there though
  // fields left it out, and x stands before text as in the element, not as in fields.
  EXPECT_EQ(picked["elements"], Json::parse(R"([{"id":"el-1995","x":1995,"text":"\"quoted\" line 1995"},{"id":"el-5","x":5,"text":")" +
                                            std::string(300, 'w') + R"(\"quoted\" line 5"}])"));
  // Without fields the element comes whole. It is at index 10 because el-4 has moved away from
  // before it.
  EXPECT_EQ(ok("get_design", {{"id", id}, {"element_ids", {"el-11"}}})["elements"][0], now["elements"][10]);
  // Both missing ids are named in one answer, and el-1, which exists, is not among them.
  EXPECT_NE(refused("get_design", {{"id", id}, {"element_ids", {"el-1", "ghost", "el-4000"}}}).find(R"("ghost", "el-4000")"),
            std::string::npos);
  // In turn: ids together with a range, an unknown field, an empty id list, a limit of 0, a
  // negative and a fractional offset, and a max_bytes below and above what is taken.
  for (const Json& bad : {Json{{"id", id}, {"element_ids", {"el-1"}}, {"offset", 3}},
                          Json{{"id", id}, {"fields", {"colour"}}}, Json{{"id", id}, {"element_ids", Json::array()}},
                          Json{{"id", id}, {"limit", 0}}, Json{{"id", id}, {"offset", -1}}, Json{{"id", id}, {"offset", 1.5}},
                          Json{{"id", id}, {"max_bytes", 100}}, Json{{"id", id}, {"max_bytes", 1 << 30}}})
    refused("get_design", bad);
}

TEST_F(McpToolsTest, AnElementLongerThanTheAnswerSaysWhatMaxBytesTakesIt) {
  const std::string id = create();
  // 64 KiB of quotes: twice that as JSON, far past the default budget.
  const Json element = {{"id", "long"}, {"type", "text"}, {"text", std::string(65536, '"')}};
  // The element is added although the answer cannot carry it: the text is left out of the answer,
  // and the note gives its length in plain bytes, before escaping.
  const Json added = ok("add_element", {{"design_id", id}, {"element", element}});
  EXPECT_FALSE(added["element"].contains("text"));
  EXPECT_EQ(added["element"]["version"], 1);
  EXPECT_NE(added["note"].get<std::string>().find("65536 bytes"), std::string::npos) << added["note"];
  EXPECT_EQ(stored(id)["elements"][0]["text"], element["text"]);

  // An element that does not fit is left out whole rather than cut, and next carries the max_bytes
  // that would take it.
  const Json cut = ok("get_design", {{"id", id}, {"element_ids", {"long"}}});
  EXPECT_EQ(cut["elements"], Json::array());
  ASSERT_TRUE(cut["next"]["max_bytes"].is_number()) << cut;
  // Each of the 65536 quotes is written as two bytes, so the text alone takes 131072 and the other
  // fields come on top.
  EXPECT_GT(cut["next"]["max_bytes"].get<std::size_t>(), 131072u);
  // The same number is passed as the helper's budget, so the answer must also keep within the
  // length that next promised.
  const Json whole = ok("get_design", cut["next"], cut["next"]["max_bytes"]);
  EXPECT_EQ(whole["elements"][0], stored(id)["elements"][0]);
  // The same through a range, and the summary leaves text out anyway.
  const Json range = ok("get_design", {{"id", id}, {"offset", 0}});
  EXPECT_EQ(ok("get_design", range["next"], range["next"]["max_bytes"])["elements"].size(), 1u);
  EXPECT_EQ(ok("get_design", {{"id", id}})["elements"][0]["id"], "long");
}

TEST_F(McpToolsTest, ListDesignsPagesWithCursorsAndOffsets) {
  // Long names (quotes take two bytes in JSON) make a default page of 100 longer than the budget.
  for (int i = 0; i < 230; ++i) {
    // 190 quotes are 380 bytes in JSON, so a hundred names take 38000 bytes, more than the 32768
    // of the budget. The leading number keeps the names distinct.
    auto answer = client().Post("/api/designs", Json({{"name", std::to_string(i) + std::string(190, '"')}}).dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 201);
  }
  std::vector<std::string> ids;  // in the library's order
  auto listed = client().Get("/api/designs");
  ASSERT_TRUE(listed);
  const Json library = Json::parse(listed->body);
  for (const auto& design : library["designs"]) ids.push_back(design["id"]);
  ASSERT_EQ(ids.size(), 230u);
  std::vector<std::string> seen;
  Json arguments = Json::object();
  for (int pages = 0; pages < 20; ++pages) {
    Json page = ok("list_designs", arguments);
    EXPECT_EQ(page["total"], 230);
    // Holds only if the cursor goes on exactly where the last page ended, wherever the budget cut
    // it.
    EXPECT_EQ(page["offset"], seen.size());
    if (pages == 0) {
      EXPECT_LT(page["designs"].size(), 100u) << "the budget, not the limit, should end the first page";
    }
    for (auto& design : page["designs"]) seen.push_back(design["id"]);
    if (!page.contains("nextCursor")) break;
    // Only the cursor is sent on, so it has to carry the position by itself.
    arguments = {{"cursor", page["nextCursor"]}};
  }
  // Comparing the lists in order shows at once that no design is missing, repeated or out of
  // place.
  EXPECT_EQ(seen, ids);

  Json five = ok("list_designs", {{"offset", 3}, {"limit", 5}});
  ASSERT_EQ(five["designs"].size(), 5u);
  EXPECT_EQ(five["designs"][0]["id"], ids[3]);
  // Offset 3 with a limit of 5 covers 3 to 7, so the cursor goes on at 8. Unlike next in
  // get_design, it is given when the caller's limit ended the page.
  EXPECT_EQ(ok("list_designs", {{"cursor", five["nextCursor"]}, {"limit", 1}})["designs"][0]["id"], ids[8]);
  // 229 is the last index of 230, so nothing is left to point to.
  EXPECT_FALSE(ok("list_designs", {{"offset", 229}}).contains("nextCursor"));
  // Besides limits out of range, this refuses a cursor that is not a number in text, one sent as a
  // JSON number, and a cursor together with an offset.
  for (const Json& bad : {Json{{"cursor", "abc"}}, Json{{"cursor", 7}}, Json{{"cursor", "5"}, {"offset", 1}},
                          Json{{"limit", 0}}, Json{{"limit", 1001}}})
    refused("list_designs", bad);
}

// ---- Change batches -----------------------------------------------------------------------

TEST_F(McpToolsTest, ApplyChangesIsAllOrNothingAndRefusesStaleVersions) {
  const std::string id = create();
  Json made = ok("apply_changes", {{"design_id", id},
                                   {"ops", {{{"op", "add"}, {"element", {{"id", "a"}, {"type", "rect"}}}},
                                            {{"op", "add"}, {"element", {{"id", "b"}, {"type", "ellipse"}}}},
                                            {{"op", "add"}, {"element", {{"type", "text"}, {"text", "hi"}}}},
                                            {{"op", "design"}, {"set", {{"name", "Renamed"}}}}}}});
  EXPECT_EQ(made["version"], 2);
  // Four ops but three elements: the op on the design itself changes none.
  ASSERT_EQ(made["elements"].size(), 3u);
  EXPECT_TRUE(made["elements"][2]["id"].get<std::string>().starts_with("e-"));
  // This takes the design to version 3 and leaves b at version 1, the numbers that the batches
  // below are checked against.
  ok("update_element", {{"design_id", id}, {"element_id", "a"}, {"set", {{"x", 5}}}});  // a: version 2

  LiveView view(port_, id);
  // The snapshot has to arrive before the refused batches are sent; a change that one of them let
  // through would then show up as an event of its own.
  ASSERT_TRUE(eventually([&] { return view.events().size() == 1; }));
  const std::string before = read_text(file_of(id));

  // The first op is valid and only the second fails, so this shows that work already accepted is
  // dropped too. The ops are counted from 0 in the message.
  const std::string bad_middle =
      refused("apply_changes", {{"design_id", id},
                                {"ops", {{{"op", "update"}, {"id", "b"}, {"set", {{"x", 1}}}},
                                         {{"op", "update"}, {"id", "a"}, {"set", {{"fill", "red"}}}},
                                         {{"op", "remove"}, {"id", "b"}}}}});
  EXPECT_NE(bad_middle.find("ops[1]: fill must be a colour"), std::string::npos) << bad_middle;

  // A version the caller read that is no longer the element's refuses the batch, whatever the op.
  for (const Json& stale : {Json{{"op", "update"}, {"id", "a"}, {"set", {{"x", 9}}}, {"version", 1}},
                            Json{{"op", "remove"}, {"id", "a"}, {"version", 1}},
                            Json{{"op", "move"}, {"id", "a"}, {"index", 1}, {"version", 3}}}) {
    // The op on b passes its own version check, so the refusal comes from the second op alone. Of
    // the versions tried for a, 1 is behind and 3 is ahead of the current 2; both are refused.
    const std::string text =
        refused("apply_changes", {{"design_id", id}, {"ops", {{{"op", "update"}, {"id", "b"}, {"set", {{"x", 1}}}, {"version", 1}}, stale}}});
    const std::string read = std::to_string(stale["version"].get<int>());
    EXPECT_NE(text.find("ops[1]: element \"a\" is at version 2, not " + read), std::string::npos) << text;
    EXPECT_NE(text.find("get_design with element_ids [\"a\"]"), std::string::npos) << text;
  }
  EXPECT_NE(refused("update_element", {{"design_id", id}, {"element_id", "a"}, {"set", {{"x", 9}}}, {"version", 1}})
                .find("is at version 2, not 1"),
            std::string::npos);
  refused("remove_element", {{"design_id", id}, {"element_id", "a"}, {"version", 7}});
  for (const Json& version : {Json(0), Json("2"), Json(1.5)})
    refused("apply_changes", {{"design_id", id}, {"ops", {{{"op", "remove"}, {"id", "a"}, {"version", version}}}}});
  // One comparison covers all the refusals since the file was read: not a byte of it has changed.
  EXPECT_EQ(read_text(file_of(id)), before);

  // Fresh versions pass, also for an element that an earlier op of the batch changed.
  Json fresh = ok("apply_changes", {{"design_id", id},
                                    {"ops", {{{"op", "update"}, {"id", "a"}, {"set", {{"x", 9}}}, {"version", 2}},
                                             {{"op", "move"}, {"id", "a"}, {"index", 0}, {"version", 2}},
                                             {{"op", "update"}, {"id", "b"}, {"set", {{"y", 3}}}, {"version", 1}}}}});
  // The versions sent are compared with the state before the batch, so both ops on a name version
  // 2. The design goes from 3 to 4, and a from 2 to 3, one step for its two ops.
  EXPECT_EQ(fresh["version"], 4);
  EXPECT_EQ(fresh["elements"][0]["version"], 3);
  // Two events in all: the snapshot and the one batch that passed.
  ASSERT_TRUE(eventually([&] { return view.events().size() == 2; }));
  const auto events = view.events();
  EXPECT_EQ(events[0]["event"], "snapshot");
  EXPECT_EQ(events[1]["event"], "change");  // nothing of the refused batches reached the view
  EXPECT_EQ(events[1]["data"]["version"], 4);
  EXPECT_EQ(events[1]["data"]["client"], "mcp");
  EXPECT_EQ(stored(id)["elements"][0]["id"], "a");
  EXPECT_EQ(stored(id)["elements"][0]["x"], 9);
}

// ---- Schemas ------------------------------------------------------------------------------

// Whether `number` (a JSON number or text) is written in `text`.
bool says(const std::string& text, const Json& value) {
  // dump() would put quotes around a string, so a string is looked for by its bare text; a number
  // such as 0.5 is looked for as JSON writes it.
  return text.find(value.is_string() ? value.get<std::string>() : value.dump()) != std::string::npos;
}

// Every fault of a schema that some app or provider trips on, with the path where it is.
void schema_faults(const Json& schema, const std::string& path, std::vector<std::string>& faults) {
  if (!schema.is_object()) return faults.push_back(path + ": not an object");
  const std::string description = schema.value("description", "");
  if (auto found = schema.find("enum"); found != schema.end())
    for (const auto& value : *found)
      if (!value.is_string()) faults.push_back(path + ": an enum of " + value.dump());
  // A limit has to stand in the description of the same schema, so a minimum of 0.5 needs the text
  // "0.5" there; words in the parent's description do not count.
  for (const char* keyword : {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "minLength", "maxLength",
                              "minItems", "maxItems", "default", "multipleOf"})
    if (schema.contains(keyword) && !says(description, schema[keyword]))
      faults.push_back(path + ": " + keyword + " " + schema[keyword].dump() + " is not in \"" + description + "\"");
  if (schema.contains("pattern") && description.empty()) faults.push_back(path + ": a pattern without words");
  if (auto properties = schema.find("properties"); properties != schema.end())
    for (const auto& [name, property] : properties->items()) {
      // Checked from the parent because only named properties need a description; the input schema
      // itself and array items may go without.
      if (!property.is_object() || property.value("description", "").empty())
        faults.push_back(path + "." + name + ": no description");
      schema_faults(property, path + "." + name, faults);
    }
  if (schema.contains("items")) schema_faults(schema["items"], path + "[]", faults);
  // Their presence alone is the fault, so what is inside them is not walked.
  for (const char* combinator : {"anyOf", "oneOf", "allOf"})
    if (schema.contains(combinator)) faults.push_back(path + ": " + combinator);
}

TEST_F(McpToolsTest, ToolSchemasSayEveryLimitInWordsAndUseStringEnums) {
  const Json tools = rpc("tools/list", Json::object())["tools"];
  std::map<std::string, Json> by_name;
  // Faults of all the tools are collected and compared once, so a failing run prints the full
  // list.
  std::vector<std::string> faults;
  for (const auto& tool : tools) {
    const std::string name = tool["name"];
    by_name[name] = tool;
    for (const char* key : {"title", "description"})
      if (!tool.contains(key) || !tool[key].is_string() || tool[key].get<std::string>().empty())
        faults.push_back(name + ": no " + key);
    // destructiveHint and idempotentHint mean something only for a tool that changes things.
    const Json& hints = tool["annotations"];
    std::vector<const char*> wanted = {"readOnlyHint", "openWorldHint"};
    // A tool that lacks readOnlyHint counts as one that changes things, so it is held to all four
    // hints.
    if (!hints.value("readOnlyHint", false)) wanted.insert(wanted.end(), {"destructiveHint", "idempotentHint"});
    for (const char* hint : wanted)
      if (!hints.contains(hint) || !hints[hint].is_boolean()) faults.push_back(name + ": no " + hint);
    if (tool["inputSchema"]["type"] != "object") faults.push_back(name + ": input is not an object");
    schema_faults(tool["inputSchema"], name, faults);
    // An output schema may be absent here, but the design tools listed below must have one.
    if (tool.contains("outputSchema") && tool["outputSchema"]["type"] != "object") faults.push_back(name + ": output is not an object");
  }
  EXPECT_EQ(faults, std::vector<std::string>{});

  // The hints of the design tools, and their answers' schemas.
  const std::vector<std::tuple<std::string, bool, bool>> hints = {
      {"list_designs", true, false},  {"get_design", true, false},      {"create_design", false, false},
      {"delete_design", false, true}, {"remove_element", false, true},  {"apply_changes", false, true},
      {"add_element", false, false},  {"update_element", false, false}, {"set_background", false, false}};
  for (const auto& [name, read_only, destructive] : hints) {
    // Must stop the test here: operator[] on the map would add an empty entry for a missing tool.
    ASSERT_TRUE(by_name.contains(name)) << name;
    EXPECT_EQ(by_name[name]["annotations"]["readOnlyHint"], read_only) << name;
    // Asked of the read-only tools too: a missing hint reads as null, which is not equal to false.
    EXPECT_EQ(by_name[name]["annotations"]["destructiveHint"], destructive) << name;
    EXPECT_EQ(by_name[name]["annotations"]["openWorldHint"], false) << name;
    EXPECT_EQ(by_name[name]["outputSchema"]["type"], "object") << name;
  }
  EXPECT_EQ(by_name["search_photos"]["annotations"]["openWorldHint"], true);
  const Json weight = by_name["add_element"]["inputSchema"]["properties"]["element"]["properties"]["font"]["properties"]["weight"];
  // The weight is an integer with its steps told in words, since schema_faults() takes an enum of
  // numbers for a fault.
  EXPECT_EQ(weight["type"], "integer");
  EXPECT_NE(weight["description"].get<std::string>().find("steps of 100"), std::string::npos);
  const Json& properties = by_name["add_element"]["inputSchema"]["properties"]["element"]["properties"];
  for (const auto& [key, words] : {std::pair{"radius", "rect only"}, {"lineHeight", "from 0.5 to 5"},
                                   {"letterSpacing", "from -100 to 1000"}, {"name", "at most 200 bytes"},
                                   {"locked", "cannot select, move or resize"}, {"hidden", "not drawn"}})
    EXPECT_NE(properties[key]["description"].get<std::string>().find(words), std::string::npos) << properties[key];
  Json set_keys = Json::array();
  for (const auto& [key, value] : by_name["update_element"]["inputSchema"]["properties"]["set"]["properties"].items())
    set_keys.push_back(key);
  // Arrays compare in order, so a key that is added, removed or moved in the tool's schema has to
  // be changed here as well.
  EXPECT_EQ(set_keys, Json({"x", "y", "width", "height", "rotation", "opacity", "fill", "stroke", "strokeWidth", "radius", "font",
                            "lineHeight", "letterSpacing", "text", "src", "fit", "crop", "author", "link", "hidden", "locked", "name", "parent"}));
  EXPECT_NE(by_name["update_element"]["description"].get<std::string>().find("locked or hidden element can be changed"),
            std::string::npos);
}

// Unknown arguments are refused by every tool, with the names it takes, and change nothing.
TEST_F(McpToolsTest, UnknownArgumentsAreRefusedWithTheKnownOnes) {
  const std::string id = create();
  ok("add_element", {{"design_id", id}, {"element", {{"id", "a"}, {"type", "rect"}}}});
  const std::string before = read_text(file_of(id));
  // Each entry is a tool, arguments that would do but for one unknown name, and the known names in
  // the order the message gives them. "ID" beside the known names shows that case counts, and
  // ignoring dry_run would have removed the element.
  const std::vector<std::tuple<std::string, Json, std::string>> calls = {
      {"list_designs", {{"limit", 5}, {"page", 2}}, "offset, limit, cursor, max_bytes"},
      {"create_design", {{"name", "x"}, {"colour", "#fff"}}, "name, width, height"},
      {"get_design", {{"id", id}, {"element_id", "a"}}, "id, element_ids, offset, limit, fields, max_bytes"},
      {"delete_design", {{"id", id}, {"force", true}}, "id"},
      {"add_element", {{"design_id", id}, {"element", {{"type", "rect"}}}, {"index", 0}}, "design_id, element"},
      {"update_element", {{"design_id", id}, {"element_id", "a"}, {"set", {{"x", 1}}}, {"x", 1}}, "design_id, element_id, set, version"},
      {"remove_element", {{"design_id", id}, {"element_id", "a"}, {"ID", "a"}}, "design_id, element_id, version"},
      {"set_background", {{"design_id", id}, {"color", "#000"}, {"colour", "#000"}}, "design_id, color"},
      {"apply_changes", {{"design_id", id}, {"ops", {{{"op", "remove"}, {"id", "a"}}}}, {"dry_run", true}}, "design_id, ops, max_bytes"},
      {"search_photos", {{"query", "cats"}, {"count", 3}}, "query, site, max_bytes"},
  };
  for (const auto& [tool, arguments, known] : calls) {
    const std::string text = refused(tool, arguments);
    EXPECT_NE(text.find("unknown argument"), std::string::npos) << tool << ": " << text;
    EXPECT_NE(text.find("this tool takes " + known), std::string::npos) << tool << ": " << text;
  }
  EXPECT_EQ(read_text(file_of(id)), before);
  // The file shows that the design was left alone; the total of 1 shows that the refused
  // create_design made nothing either.
  EXPECT_EQ(ok("list_designs", Json::object())["total"], 1);
  // An argument sent as null counts as left out, as some apps send every optional one.
  EXPECT_EQ(ok("list_designs", {{"limit", nullptr}, {"cursor", nullptr}})["designs"].size(), 1u);
}

}  // namespace
