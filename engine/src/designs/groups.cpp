#include "designs/groups.h"

#include <unordered_map>
#include <vector>

#include "json/read.h"

namespace vorel::engine_program {

namespace {

struct Links {
  std::unordered_map<std::string, std::string> parent_of;  // element id -> parent id, set ones only
  std::unordered_set<std::string> groups;
};

Links links_of(const Json& elements) {
  Links links;
  for (const auto& element : elements) {
    const std::string id = element.value("id", "");
    if (element.value("type", "") == "group") links.groups.insert(id);
    if (auto parent = element.find("parent"); parent != element.end() && parent->is_string())
      links.parent_of.emplace(id, parent->get<std::string>());
  }
  return links;
}

// Why the element `id` breaks a rule of groups, or nothing.
std::optional<std::string> member_error(const Links& links, const std::string& id) {
  auto quoted = [](const std::string& text) { return json::quote(json::excerpt(text)); };
  std::size_t depth = 0;
  std::string at = id;
  for (auto up = links.parent_of.find(at); up != links.parent_of.end(); up = links.parent_of.find(at)) {
    if (!links.groups.contains(up->second))
      return "element " + quoted(at) + " has parent " + quoted(up->second) + ", which is not a group of this design";
    if (up->second == id) return "group " + quoted(id) + " would be inside itself";
    if (++depth > kMaxGroupDepth)
      return "element " + quoted(id) + " is inside more than " + std::to_string(kMaxGroupDepth) +
             " groups, one in another; that is as deep as groups go";
    at = up->second;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> group_error(const Json& elements) {
  const Links links = links_of(elements);
  for (const auto& [id, parent] : links.parent_of) {
    if (auto error = member_error(links, id)) return error;
  }
  return std::nullopt;
}

std::size_t lift_broken_members(Json& elements) {
  // Taking an element's parent off only shortens the chains that pass through it, so one
  // pass, with the links kept up to date as it goes, mends them all.
  Links links = links_of(elements);
  std::size_t mended = 0;
  for (auto& element : elements) {
    const std::string id = element.value("id", "");
    if (!links.parent_of.contains(id) || !member_error(links, id)) continue;
    links.parent_of.erase(id);
    element.erase("parent");
    ++mended;
  }
  return mended;
}

std::unordered_set<std::string> group_members(const Json& elements, const std::string& id) {
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& element : elements) {
    if (auto parent = element.find("parent"); parent != element.end() && parent->is_string())
      children[parent->get<std::string>()].push_back(element.value("id", ""));
  }
  std::unordered_set<std::string> members;
  std::vector<std::string> open = {id};
  while (!open.empty()) {
    const std::string at = std::move(open.back());
    open.pop_back();
    for (const auto& child : children[at]) {
      if (child != id && members.insert(child).second) open.push_back(child);
    }
  }
  return members;
}

}  // namespace vorel::engine_program
