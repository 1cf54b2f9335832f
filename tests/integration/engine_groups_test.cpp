// Groups through the real engine process: a group and its members stored and read back,
// parents that name no group, cycles and chains too deep refused whole, a group removed with
// everything inside it (and the live event naming them all), and files written by hand with
// broken groups opened with nothing lost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
using vorel::test::write_text;

Json add(const Json& element) { return {{"op", "add"}, {"element", element}}; }
Json update(const std::string& id, const Json& set) { return {{"op", "update"}, {"id", id}, {"set", set}}; }
Json remove(const std::string& id) { return {{"op", "remove"}, {"id", id}}; }
Json rect(const std::string& id, const std::string& parent = "") {
  Json element = {{"id", id}, {"type", "rect"}, {"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}};
  if (!parent.empty()) element["parent"] = parent;
  return element;
}
Json group(const std::string& id, const std::string& parent = "") {
  Json element = {{"id", id}, {"type", "group"}, {"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}};
  if (!parent.empty()) element["parent"] = parent;
  return element;
}

class GroupsTest : public vorel::test::EngineTest {
 protected:
  // The answer of a request that must answer `status`, as JSON.
  static Json answered(const httplib::Result& answer, int status, const std::string& what) {
    EXPECT_TRUE(answer) << what;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, status) << what << " -> " << answer->body.substr(0, 300);
    return Json::parse(answer->body, nullptr, false);
  }
  std::string create() {
    const Json body = {{"name", "Poster"}, {"width", 800}, {"height", 600}};
    return answered(client().Post("/api/designs", body.dump(), "application/json"), 201, "create")["id"];
  }
  Json change(const std::string& id, const std::vector<Json>& ops, int status = 200) {
    const std::string body = Json({{"client", "test"}, {"ops", Json(ops)}}).dump();
    return answered(client().Post("/api/designs/" + id + "/changes", body, "application/json"), status, body.substr(0, 300));
  }
  Json design(const std::string& id) { return answered(client().Get("/api/designs/" + id), 200, "design " + id); }
  fs::path file_of(const std::string& id) const { return data_ / "designs" / (id + ".json"); }

  static std::vector<std::string> ids(const Json& d) {
    std::vector<std::string> list;
    for (const auto& element : d["elements"]) list.push_back(element["id"]);
    return list;
  }
  static std::map<std::string, std::string> parents(const Json& d) {
    std::map<std::string, std::string> out;
    for (const auto& element : d["elements"])
      if (element.contains("parent")) out[element["id"]] = element["parent"];
    return out;
  }

};

TEST_F(GroupsTest, AGroupAndItsMembersAreStoredAndReadBackAndAParentIsCleared) {
  const std::string id = create();
  Json got = change(id, {add(rect("title", "card")), add(rect("subtitle", "card")),
                         add({{"id", "card"}, {"type", "group"}, {"x", 5}, {"y", 6}, {"width", 70}, {"height", 80},
                              {"rotation", 30}, {"opacity", 0.5}, {"hidden", true}, {"locked", true}, {"name", "Card"}})});
  ASSERT_EQ(got["elements"].size(), 3u) << got;
  // A group keeps the common keys only: it draws nothing of its own.
  EXPECT_EQ(got["elements"][2], Json({{"id", "card"}, {"type", "group"}, {"x", 5}, {"y", 6}, {"width", 70}, {"height", 80},
                                      {"rotation", 30}, {"opacity", 0.5}, {"fill", "none"}, {"stroke", "none"},
                                      {"strokeWidth", 0}, {"hidden", true}, {"locked", true}, {"name", "Card"},
                                      {"version", 1}}));
  Json stored = design(id);
  EXPECT_EQ(ids(stored), (std::vector<std::string>{"title", "subtitle", "card"}));
  EXPECT_EQ(parents(stored), (std::map<std::string, std::string>{{"title", "card"}, {"subtitle", "card"}}));
  EXPECT_FALSE(stored["elements"][2].contains("parent"));
  // The file holds the same, and a fresh engine reads it back the same.
  const Json file = Json::parse(read_text(file_of(id)));
  EXPECT_EQ(file["elements"], stored["elements"]);
  engine_.reset();
  start();
  EXPECT_EQ(design(id)["elements"], stored["elements"]);

  // "" takes a member out; the key is then not stored at all.
  got = change(id, {update("subtitle", {{"parent", ""}}), update("title", {{"x", 1}})});
  EXPECT_FALSE(got["elements"][0].contains("parent")) << got;
  EXPECT_EQ(got["elements"][1]["parent"], "card");
  EXPECT_EQ(parents(design(id)), (std::map<std::string, std::string>{{"title", "card"}}));
  // The design op still applies alongside groups.
  got = change(id, {{{"op", "design"}, {"set", {{"name", "Grouped"}}}}, update("subtitle", {{"parent", "card"}})});
  EXPECT_EQ(design(id)["name"], "Grouped");
  EXPECT_EQ(parents(design(id)).size(), 2u);
}

TEST_F(GroupsTest, ParentsThatAreNoGroupAndCyclesAreRefusedWhole) {
  const std::string id = create();
  change(id, {add(group("a")), add(group("b")), add(rect("box"))});
  const std::string before = read_text(file_of(id));
  struct Case {
    std::vector<Json> ops;
    int status;
    std::string error;
  };
  for (const auto& [ops, status, error] : std::vector<Case>{
           {{add(rect("x", "box"))}, 400, "element \"x\" has parent \"box\", which is not a group of this design"},
           {{add(rect("x", "nowhere"))}, 400, "element \"x\" has parent \"nowhere\", which is not a group of this design"},
           {{update("box", {{"parent", 7}})}, 400, "parent must be the id of a group of the design, or \"\" for none"},
           {{update("box", {{"parent", "bad id!"}})}, 400, "parent must be the id of a group of the design, or \"\" for none"},
           {{update("a", {{"parent", "a"}})}, 400, "group \"a\" would be inside itself"},
           // Two updates, each fine alone, that make a cycle together: neither is kept.
           {{update("a", {{"parent", "b"}}), update("b", {{"parent", "a"}})}, 400, "would be inside itself"},
           // A good change before a cycle goes with it.
           {{update("box", {{"parent", "a"}}), update("a", {{"parent", "b"}}), update("b", {{"parent", "a"}})}, 400,
            "would be inside itself"},
           // The group removed while a member stays behind in the same batch.
           {{update("box", {{"parent", "a"}}), remove("a"), add(rect("y", "a"))}, 400,
            "element \"y\" has parent \"a\", which is not a group of this design"},
       }) {
    Json answer = change(id, ops, status);
    EXPECT_NE(answer.value("error", "").find(error), std::string::npos) << answer;
    EXPECT_EQ(read_text(file_of(id)), before) << answer;
  }
  // A is in B alone is fine, and then B in A is refused: the stored A-in-B stays.
  change(id, {update("a", {{"parent", "b"}})});
  Json answer = change(id, {update("b", {{"parent", "a"}})}, 400);
  EXPECT_NE(answer.value("error", "").find("would be inside itself"), std::string::npos) << answer;
  EXPECT_EQ(parents(design(id)), (std::map<std::string, std::string>{{"a", "b"}}));
}

TEST_F(GroupsTest, GroupsGoAHundredDeepAndNoDeeper) {
  const std::string id = create();
  // g0 holds g1 ... holds g100: g100 sits inside a hundred groups.
  std::vector<Json> ops;
  for (int i = 0; i <= 100; ++i) ops.push_back(add(group("g" + std::to_string(i), i ? "g" + std::to_string(i - 1) : "")));
  change(id, ops);
  EXPECT_EQ(design(id)["elements"].size(), 101u);
  Json answer = change(id, {add(rect("leaf", "g100"))}, 400);
  EXPECT_EQ(answer["error"], "element \"leaf\" is inside more than 100 groups, one in another; that is as deep as groups go");
  change(id, {add(rect("leaf", "g99"))});

  // A chain a thousand deep in one batch is refused at the limit, whatever its order.
  const std::string deep = create();
  for (bool reversed : {false, true}) {
    ops.clear();
    for (int i = 0; i < 1000; ++i) ops.push_back(add(group("d" + std::to_string(i), i ? "d" + std::to_string(i - 1) : "")));
    if (reversed) std::reverse(ops.begin(), ops.end());
    answer = change(deep, ops, 400);
    EXPECT_NE(answer.value("error", "").find("inside more than 100 groups"), std::string::npos) << answer;
    EXPECT_TRUE(design(deep)["elements"].empty());
  }
  // The same chain made flat first, then linked by updates, is refused the same.
  ops.clear();
  for (int i = 0; i < 1000; ++i) ops.push_back(add(group("d" + std::to_string(i))));
  change(deep, ops);
  ops.clear();
  for (int i = 1; i < 1000; ++i) ops.push_back(update("d" + std::to_string(i), {{"parent", "d" + std::to_string(i - 1)}}));
  change(deep, ops, 400);
  EXPECT_TRUE(parents(design(deep)).empty());
}

TEST_F(GroupsTest, RemovingAGroupRemovesEverythingInsideItAndTheEventNamesThemAll) {
  const std::string id = create();
  change(id, {add(rect("below")), add(rect("a1", "a")), add(rect("b1", "b")), add(group("b", "a")), add(rect("a2", "a")),
              add(group("a")), add(rect("other", "c")), add(group("c"))});
  // A live view of the design: the change event of the remove is read from it.
  std::atomic<bool> snapshot{false};
  std::optional<Json> event;
  std::thread view([&] {
    std::string buffer;
    auto stream = client();
    stream.set_read_timeout(20);
    stream.Get("/api/designs/" + id + "/events", [&](const char* data, size_t length) {
      buffer.append(data, length);
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
        const std::string block = buffer.substr(0, end);
        if (block.starts_with("event: snapshot")) snapshot = true;
        if (block.starts_with("event: change")) {
          event = Json::parse(block.substr(block.find("data: ") + 6), nullptr, false);
          return false;
        }
      }
      return true;
    });
  });
  for (int i = 0; i < 200 && !snapshot; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(snapshot);
  Json got = change(id, {remove("a")});
  view.join();
  EXPECT_EQ(ids(design(id)), (std::vector<std::string>{"below", "other", "c"}));
  ASSERT_TRUE(event.has_value());
  std::vector<std::string> removed = (*event)["removed"];
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{"a", "a1", "a2", "b", "b1"}));
  EXPECT_EQ((*event)["order"], Json({"below", "other", "c"}));

  // A member removed first, then its group, in one batch: the same end, no error.
  got = change(id, {remove("other"), remove("c")});
  EXPECT_EQ(ids(design(id)), (std::vector<std::string>{"below"}));
  // A member named after its group went with it already: no error either.
  change(id, {add(group("g")), add(rect("m", "g"))});
  got = change(id, {remove("g"), remove("m")});
  EXPECT_EQ(ids(design(id)), (std::vector<std::string>{"below"})) << got;
  // But one added again under the same id in between is a new element, and goes on its own.
  change(id, {add(group("g")), add(rect("m", "g"))});
  got = change(id, {remove("g"), add(rect("m")), remove("m"), add(rect("n"))});
  EXPECT_EQ(ids(design(id)), (std::vector<std::string>{"below", "n"})) << got;
  // Anything else on such a member is refused, as on any element that is not there.
  change(id, {add(group("g")), add(rect("m", "g"))});
  Json answer = change(id, {remove("g"), update("m", {{"x", 1}})}, 404);
  EXPECT_EQ(ids(design(id)), (std::vector<std::string>{"below", "n", "g", "m"})) << answer;
}

TEST_F(GroupsTest, AFileWithBrokenGroupsOpensWithThoseMembersLiftedAndNothingLost) {
  fs::create_directories(data_ / "designs");
  Json elements = Json::array();
  auto element = [&](const std::string& id, const std::string& type, const std::string& parent) {
    Json e = {{"id", id}, {"type", type}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
    if (!parent.empty()) e["parent"] = parent;
    elements.push_back(e);
  };
  element("loop1", "group", "loop2");    // loop1 and loop2 hold each other
  element("loop2", "group", "loop1");
  element("self", "group", "self");
  element("inloop", "rect", "loop1");    // fine once the loop is broken
  element("lost", "rect", "missing");
  element("onrect", "rect", "lost");     // its parent is no group
  element("card", "group", "");
  element("good", "rect", "card");       // untouched
  element("nested", "group", "card");
  element("deeper", "rect", "nested");   // its group is fine: it stays
  element("inlost", "rect", "lostgroup");  // listed before its group, whose own parent is gone
  element("lostgroup", "group", "missing");
  // A chain 250 deep, listed deepest first.
  for (int i = 249; i >= 0; --i) element("c" + std::to_string(i), "group", i ? "c" + std::to_string(i - 1) : "");
  const Json file = {{"schema", 2}, {"id", "hand"}, {"name", "Hand"}, {"width", 400}, {"height", 300},
                     {"background", "#ffffff"}, {"version", 3}, {"createdAt", "2024-01-01T00:00:00.000Z"},
                     {"modifiedAt", "2024-01-01T00:00:00.000Z"}, {"elements", elements}};
  write_text(file_of("hand"), file.dump());

  Json got = design("hand");
  ASSERT_EQ(got["elements"].size(), elements.size());
  std::vector<std::string> order = ids(got);
  EXPECT_EQ(order, ids(file));
  const auto linked = parents(got);
  EXPECT_FALSE(linked.contains("lost"));
  EXPECT_FALSE(linked.contains("onrect"));
  EXPECT_FALSE(linked.contains("self"));
  EXPECT_EQ(linked.contains("loop1") + linked.contains("loop2"), 1) << "one link of the loop goes";
  EXPECT_EQ(linked.at("inloop"), "loop1");
  EXPECT_EQ(linked.at("good"), "card");
  EXPECT_EQ(linked.at("nested"), "card");
  EXPECT_EQ(linked.at("deeper"), "nested");
  EXPECT_FALSE(linked.contains("lostgroup"));
  EXPECT_EQ(linked.at("inlost"), "lostgroup");
  // Of the chain, only the links that go past the limit are cut: every 101st.
  int cut = 0;
  for (int i = 1; i < 250; ++i) cut += !linked.contains("c" + std::to_string(i));
  EXPECT_EQ(cut, 2);
  EXPECT_FALSE(linked.contains("c101"));
  EXPECT_FALSE(linked.contains("c202"));

  // What was read is what a change batch accepts: a change on it goes through and is kept.
  Json answer = change("hand", {update("good", {{"x", 5}})});
  EXPECT_EQ(answer["version"], 4) << answer;
  EXPECT_EQ(parents(design("hand")), linked);
}

}  // namespace

// Guides belong to the design: a list given replaces that list, one left out stays, and they
// keep their limits; a file without any reads as having none.
TEST_F(GroupsTest, GuidesAreTheDesignsOwnAndAListLeftOutStays) {
  const std::string id = create();
  EXPECT_EQ(design(id)["guides"], Json({{"x", Json::array()}, {"y", Json::array()}}));
  auto guides = [&](const Json& set, int status = 200) {
    return change(id, {{{"op", "design"}, {"set", {{"guides", set}}}}}, status);
  };
  guides({{"x", {540, 10.5}}});
  guides({{"y", {-3}}});
  EXPECT_EQ(design(id)["guides"], Json({{"x", {540, 10.5}}, {"y", {-3}}}));
  guides({{"x", Json::array()}});
  EXPECT_EQ(design(id)["guides"], Json({{"x", Json::array()}, {"y", {-3}}}));

  std::vector<double> too_many(201, 1.0);
  for (const Json& bad : {Json({{"x", too_many}}), Json({{"x", {"1"}}}), Json({{"x", {100001}}}), Json({{"z", Json::array()}}),
                          Json::array(), Json({{"y", 5}})}) {
    const Json refused = guides(bad, 400);
    EXPECT_NE(refused.value("error", "").find("guides must be an object of x and y"), std::string::npos) << bad;
  }
  EXPECT_EQ(design(id)["guides"], Json({{"x", Json::array()}, {"y", {-3}}})) << "a refused change changed the guides";
}
