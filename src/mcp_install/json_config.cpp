#include "mcp_install/json_config.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.h"

namespace vorel::mcp_install::json_config {
namespace {

using Json = nlohmann::ordered_json;
using KeyPath = std::vector<std::string>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A "/" directly followed by "*" or "/" outside strings. Only asked about text that failed
// to parse, so a URL inside a valid file never counts.
bool has_comments(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
      return true;
    }
  }
  return false;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The root object of a configuration file. A key given twice in one object is refused:
// the reader keeps one of the two values, and writing the file back would silently drop
// the other. The whole text must be the one value: a NUL byte, or anything after the value,
// is an error, so that nothing of the file is lost when it is written back.
std::expected<Json, ConfigError> read_json(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (only_white_space(text)) return Json::object();
  auto root = vorel::json::read_ordered_json(text, {.refuse_duplicate_keys = true});
  if (!root) return std::unexpected(ConfigError{root.error(), has_comments(text)});
  if (!root->is_object()) return std::unexpected(ConfigError{"the top level is not an object"});
  return std::move(*root);
}

std::string pretty(const Json& root) {
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

const Json* member(const Json* object, const std::string& key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// The value at the path when every step on the way is an object.
template <typename J>
J* at_path(J& root, const KeyPath& path) {
  J* node = &root;
  for (const auto& key : path) {
    if (!node->is_object()) return nullptr;
    auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

const KeyPath kMcpServers{"mcpServers", "vorel"};
const KeyPath kOpenCodeServers{"mcp", "servers", "vorel"};
const KeyPath kOpenCodePlain{"mcp", "vorel"};

const Json* find_entry(ConfigStyle style, const Json& root) {
  if (style != ConfigStyle::JsonOpenCode) return at_path(root, kMcpServers);
  for (const KeyPath* path : {&kOpenCodeServers, &kOpenCodePlain})
    if (const Json* entry = at_path(root, *path); entry && entry->is_object()) return entry;
  return nullptr;
}

bool is_ours(ConfigStyle style, const Json& entry, std::string_view exe) {
  if (!entry.is_object()) return false;
  const Json* command = member(&entry, "command");
  if (style == ConfigStyle::JsonOpenCode)
    return command && *command == Json::array({std::string(exe), "mcp-stdio"});
  const Json* args = member(&entry, "args");
  return command && command->is_string() && command->get<std::string>() == exe && args &&
         *args == Json::array({"mcp-stdio"});
}

// OpenCode users who keep their servers directly under `mcp` get the entry there too.
bool keeps_servers_under_mcp(const Json& root) {
  const Json* mcp = member(&root, "mcp");
  if (!mcp || !mcp->is_object()) return false;
  if (const Json* servers = member(mcp, "servers"); servers && servers->is_object()) return false;
  for (const auto& [key, value] : mcp->items())
    if (key != "servers" && value.is_object()) return true;
  return false;
}

bool plain_layout_for_adding(const Json& root) {
  if (const Json* plain = at_path(root, kOpenCodePlain); plain && plain->is_object())
    return at_path(root, kOpenCodeServers) == nullptr;
  return keeps_servers_under_mcp(root);
}

const KeyPath& entry_path(ConfigStyle style, bool plain) {
  if (style != ConfigStyle::JsonOpenCode) return kMcpServers;
  return plain ? kOpenCodePlain : kOpenCodeServers;
}

Json entry_value(ConfigStyle style, std::string_view exe, bool plain) {
  const std::string command(exe);
  switch (style) {
    case ConfigStyle::JsonClaudeCode:
      return Json{{"type", "stdio"},
                  {"command", command},
                  {"args", Json::array({"mcp-stdio"})},
                  {"env", Json::object()}};
    case ConfigStyle::JsonOpenCode: {
      Json entry{{"type", "local"}, {"command", Json::array({command, "mcp-stdio"})}};
      if (plain) entry["enabled"] = true;
      return entry;
    }
    default:
      return Json{{"command", command}, {"args", Json::array({"mcp-stdio"})}};
  }
}

// Whether the entry can be set at the path: every value on the way that exists must be an
// object (missing ones will be made).
std::expected<void, ConfigError> room_for_entry(const Json& root, const KeyPath& path) {
  const Json* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!node->is_object())
      return std::unexpected(ConfigError{"a parent of the entry is not an object"});
    auto next = node->find(path[i]);
    if (next == node->end()) return {};
    node = &*next;
  }
  if (!node->is_object())
    return std::unexpected(ConfigError{"`" + path[path.size() - 2] + "` is not an object"});
  return {};
}

// Walks the path from the root, making missing objects at the end of their parents, and
// sets the last key (replacing a value in its place, or appending).
std::expected<void, ConfigError> set_at(Json& root, const KeyPath& path, Json value) {
  if (auto room = room_for_entry(root, path); !room) return room;
  Json* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!node->contains(path[i])) (*node)[path[i]] = Json::object();
    node = &(*node)[path[i]];
  }
  (*node)[path.back()] = std::move(value);
  return {};
}

}  // namespace

std::expected<EntryState, ConfigError> check(ConfigStyle style, std::string_view text,
                                             std::string_view exe, bool must_have_room) {
  auto root = read_json(text);
  if (!root) return std::unexpected(root.error());
  const Json* entry = find_entry(style, *root);
  const EntryState state = !entry ? EntryState::NoEntry
                           : is_ours(style, *entry, exe) ? EntryState::OurEntry
                                                         : EntryState::OtherEntry;
  if (must_have_room && state != EntryState::OurEntry) {
    const bool plain = style == ConfigStyle::JsonOpenCode && plain_layout_for_adding(*root);
    if (auto room = room_for_entry(*root, entry_path(style, plain)); !room)
      return std::unexpected(room.error());
  }
  return state;
}

std::expected<std::string, ConfigError> add(ConfigStyle style, std::string_view text,
                                            std::string_view exe) {
  auto root = read_json(text);
  if (!root) return std::unexpected(root.error());
  if (const Json* entry = find_entry(style, *root); entry && is_ours(style, *entry, exe))
    return std::string(text);
  const bool plain = style == ConfigStyle::JsonOpenCode && plain_layout_for_adding(*root);
  if (auto set = set_at(*root, entry_path(style, plain), entry_value(style, exe, plain)); !set)
    return std::unexpected(set.error());
  return pretty(*root);
}

std::expected<std::string, ConfigError> remove(ConfigStyle style, std::string_view text) {
  auto root = read_json(text);
  if (!root) return std::unexpected(root.error());
  if (!find_entry(style, *root)) return std::string(text);
  const std::vector<KeyPath> parents = style == ConfigStyle::JsonOpenCode
                                           ? std::vector<KeyPath>{{"mcp", "servers"}, {"mcp"}}
                                           : std::vector<KeyPath>{{"mcpServers"}};
  for (const auto& parent_path : parents) {
    Json* parent = at_path(*root, parent_path);
    if (!parent || !parent->is_object()) continue;
    auto entry = parent->find("vorel");
    if (entry == parent->end()) continue;
    // OpenCode entries are only ever objects; an `mcpServers` entry counts whatever its
    // type (it is what status reports as another Vorel), so removing must take it too.
    if (style != ConfigStyle::JsonOpenCode || entry->is_object()) parent->erase(entry);
  }
  return pretty(*root);
}

std::string snippet(ConfigStyle style, std::string_view text, std::string_view exe) {
  bool plain = false;
  if (style == ConfigStyle::JsonOpenCode)
    if (auto root = read_json(text)) plain = keeps_servers_under_mcp(*root);
  Json fresh = Json::object();
  (void)set_at(fresh, entry_path(style, plain), entry_value(style, exe, plain));
  return pretty(fresh);
}

}  // namespace vorel::mcp_install::json_config
