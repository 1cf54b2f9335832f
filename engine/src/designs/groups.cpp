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

std::string quote_id(const std::string& text) { return json::quote(json::excerpt(text)); }

}  // namespace

std::optional<std::string> group_error(const Json& elements) {
  // In the list's order, so that the same elements always get the same answer. Each walk
  // goes up to an element already counted, so a batch costs one step per element however
  // deep its groups are.
  const Links links = links_of(elements);
  std::unordered_map<std::string, std::size_t> depth;
  for (const auto& element : elements) {
    std::vector<std::string> path;
    std::unordered_set<std::string> on_path;
    for (std::string at = element.value("id", ""); !depth.contains(at);) {
      if (!on_path.insert(at).second) return "group " + quote_id(at) + " would be inside itself";
      path.push_back(at);
      auto up = links.parent_of.find(at);
      if (up == links.parent_of.end()) break;
      if (!links.groups.contains(up->second))
        return "element " + quote_id(at) + " has parent " + quote_id(up->second) + ", which is not a group of this design";
      at = up->second;
    }
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
      auto up = links.parent_of.find(*at);
      const std::size_t inside = up == links.parent_of.end() ? 0 : depth.at(up->second) + 1;
      if (inside > kMaxGroupDepth)
        return "element " + quote_id(*at) + " is inside more than " + std::to_string(kMaxGroupDepth) +
               " groups, one in another; that is as deep as groups go";
      depth[*at] = inside;
    }
  }
  return std::nullopt;
}

std::size_t lift_broken_members(Json& elements) {
  // Only the links that break a rule are cut, so an element whose own parent is fine keeps
  // it even when a group above it is mended: a parent that is no group loses its link; a
  // loop is cut at the link that closes it; a chain too deep is cut where it passes the
  // limit (every kMaxGroupDepth + 1 links), and what hangs below stays together.
  Links links = links_of(elements);
  std::unordered_set<std::string> lifted;
  for (auto link = links.parent_of.begin(); link != links.parent_of.end();) {
    if (links.groups.contains(link->second)) {
      ++link;
      continue;
    }
    lifted.insert(link->first);
    link = links.parent_of.erase(link);
  }
  // The number of groups each element is inside, once its links are mended. Each walk goes
  // up to an element already counted, so the whole costs one step per element.
  std::unordered_map<std::string, std::size_t> depth;
  for (const auto& element : elements) {
    std::vector<std::string> path;
    std::unordered_set<std::string> on_path;
    for (std::string at = element.value("id", ""); !depth.contains(at);) {
      path.push_back(at);
      on_path.insert(at);
      auto up = links.parent_of.find(at);
      if (up == links.parent_of.end()) break;
      if (on_path.contains(up->second)) {
        lifted.insert(at);
        links.parent_of.erase(up);
        break;
      }
      at = up->second;
    }
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
      std::size_t inside = 0;
      if (auto up = links.parent_of.find(*at); up != links.parent_of.end()) {
        inside = depth.at(up->second) + 1;
        if (inside > kMaxGroupDepth) {
          lifted.insert(*at);
          links.parent_of.erase(up);
          inside = 0;
        }
      }
      depth[*at] = inside;
    }
  }
  for (auto& element : elements)
    if (lifted.contains(element.value("id", ""))) element.erase("parent");
  return lifted.size();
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
