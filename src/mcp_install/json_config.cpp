#include "mcp_install/json_config.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.h"

namespace vorel::mcp_install::json_config {
namespace {

using Json = nlohmann::ordered_json;
using KeyPath = std::vector<std::string>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Where the string that opens at `open` closes: the place of its closing quote, or the
// text's size when it never closes. A backslash makes the next character ordinary.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i;
  }
  return text.size();
}

// A "/" directly followed by "*" or "/" outside strings. Only asked about text that failed
// to parse, so a URL inside a valid file never counts.
bool has_comments(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') i = string_end(text, i);
    else if (text[i] == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/'))
      return true;
  }
  return false;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The text of every number, in the order of the document. Only asked about valid JSON, where
// outside strings a number is the only token that starts with "-" or a digit.
std::vector<std::string> number_texts(std::string_view text) {
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = text.find_first_not_of("+-.0123456789eE", i);
      numbers.emplace_back(text.substr(i, end - i));
      i = (end == std::string_view::npos ? text.size() : end) - 1;
    }
  }
  return numbers;
}

// The root object of a configuration file. A key given twice in one object is refused:
// the reader keeps one of the two values, and writing the file back would silently drop
// the other. The whole text must be the one value: a NUL byte, or anything after the value,
// is an error, so that nothing of the file is lost when it is written back.
//
// Numbers stay as they were written: the reader would turn 1.50 into 1.5 and an integer
// wider than 64 bits into a rounded double. Each number is held in the tree as a binary
// value (a type that JSON text never yields) carrying its own text, and written back as it.
std::expected<Json, ConfigError> read_json(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (only_white_space(text)) return Json::object();
  if (auto checked = vorel::json::check_json(text, {.refuse_duplicate_keys = true}); !checked)
    return std::unexpected(ConfigError{checked.error(), has_comments(text)});
  const std::vector<std::string> numbers = number_texts(text);
  std::size_t next_number = 0;
  const Json::parser_callback_t keep_number_text = [&](int, nlohmann::json::parse_event_t event,
                                                       Json& parsed) {
    if (event == nlohmann::json::parse_event_t::value && parsed.is_number() &&
        next_number < numbers.size()) {
      const std::string& number = numbers[next_number++];
      parsed = Json::binary(Json::binary_t::container_type(number.begin(), number.end()));
    }
    return true;
  };
  Json root = Json::parse(text.begin(), text.end(), keep_number_text, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected(ConfigError{"not JSON"});  // checked above
  if (!root.is_object()) return std::unexpected(ConfigError{"the top level is not an object"});
  return root;
}

// The text as OpenCode reads it, JSON with comments and trailing commas, each comment and
// such comma blanked out in place so that places in error messages stay right. Nothing when
// a block comment is never closed.
std::optional<std::string> without_comments(std::string_view text) {
  std::string out(text);
  char last = '\0';                       // the last character of JSON outside comments
  std::size_t comma = std::string::npos;  // a comma after a value, no value after it yet
  auto blank = [&out](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '/' && i + 1 < out.size() && (out[i + 1] == '/' || out[i + 1] == '*')) {
      const bool line = out[i + 1] == '/';
      std::size_t end = line ? out.find_first_of("\r\n", i) : out.find("*/", i + 2);
      if (end == std::string::npos) {
        if (!line) return std::nullopt;
        end = out.size();
      } else if (!line) {
        end += 2;
      }
      blank(i, end);
      i = end - 1;
      continue;
    }
    if (is_white_space(c)) continue;
    if ((c == '}' || c == ']') && comma != std::string::npos) out[comma] = ' ';
    comma = std::string::npos;
    if (c == ',' && last != ',' && last != '[' && last != '{' && last != ':') comma = i;
    if (c == '"') i = string_end(out, i);
    last = c;
  }
  return out;
}

// A configuration file as it will be edited. OpenCode reads its files as JSON with comments
// and trailing commas: such a file is read for what it holds (the status of the entry), but
// `lenient` marks it as one that must never be written back, whose error is `refusal`.
struct Document {
  Json root;
  bool lenient = false;
  ConfigError refusal;
};

std::expected<Document, ConfigError> read_document(ConfigStyle style, std::string_view text) {
  auto root = read_json(text);
  if (root) return Document{std::move(*root), false, {}};
  if (style != ConfigStyle::JsonOpenCode) return std::unexpected(root.error());
  auto plain = without_comments(text);
  if (!plain) return std::unexpected(root.error());
  auto lenient = read_json(*plain);
  if (!lenient) return std::unexpected(root.error());
  return Document{std::move(*lenient), true, root.error()};
}

// Two-space indented, one LF at the end, keys in their order, numbers as they were read.
// The layout is the reader's own pretty form, written here for the numbers' sake.
void write_pretty(const Json& value, std::size_t indent, std::string& out) {
  auto scalar = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (value.is_binary()) {
    out.append(value.get_binary().begin(), value.get_binary().end());
  } else if (value.is_structured() && !value.empty()) {
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out.append(indent + 2, ' ');
      if (object) out += scalar(Json(it.key())) + ": ";
      write_pretty(*it, indent + 2, out);
    }
    out += '\n';
    out.append(indent, ' ');
    out += object ? '}' : ']';
  } else {
    out += scalar(value);
  }
}

std::string pretty(const Json& root) {
  std::string out;
  write_pretty(root, 0, out);
  return out + "\n";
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

constexpr std::string_view kVorelHome = "VOREL_HOME";

// The key of the variables that the app sets for the servers it starts.
std::string env_key(ConfigStyle style) {
  return style == ConfigStyle::JsonOpenCode ? "environment" : "env";
}

bool leads_to_target(ConfigStyle style, const Json& entry, const EntryTarget& target) {
  const Json* env = member(&entry, env_key(style));
  const Json* home = member(env, std::string(kVorelHome));
  if (!home) return leads_to_data_dir(target, std::nullopt);
  return home->is_string() && leads_to_data_dir(target, home->get_ref<const std::string&>());
}

bool is_ours(ConfigStyle style, const Json& entry, const EntryTarget& target) {
  if (!entry.is_object()) return false;
  const Json* command = member(&entry, "command");
  const std::string exe(target.exe);
  if (style == ConfigStyle::JsonOpenCode)
    return command && *command == Json::array({exe, "mcp-stdio"}) &&
           leads_to_target(style, entry, target);
  const Json* args = member(&entry, "args");
  return command && command->is_string() && command->get<std::string>() == exe && args &&
         *args == Json::array({"mcp-stdio"}) && leads_to_target(style, entry, target);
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

// The variables for the entry: those of the entry it replaces (`old`, if any) in their
// order, with VOREL_HOME set to a data folder other than the default and taken out otherwise.
Json entry_env(ConfigStyle style, const Json* old, const EntryTarget& target) {
  const Json* kept = member(old, env_key(style));
  Json env = kept && kept->is_object() ? *kept : Json::object();
  if (target.default_data_dir) env.erase(std::string(kVorelHome));
  else env[std::string(kVorelHome)] = std::string(target.data_dir);
  return env;
}

Json entry_value(ConfigStyle style, const EntryTarget& target, bool plain, const Json* old) {
  const std::string command(target.exe);
  Json env = entry_env(style, old, target);
  Json entry;
  switch (style) {
    case ConfigStyle::JsonClaudeCode:
      // Claude Code's own program always writes `env`, empty or not.
      return Json{{"type", "stdio"},
                  {"command", command},
                  {"args", Json::array({"mcp-stdio"})},
                  {"env", std::move(env)}};
    case ConfigStyle::JsonOpenCode:
      entry = Json{{"type", "local"}, {"command", Json::array({command, "mcp-stdio"})}};
      if (plain) entry["enabled"] = true;
      break;
    default:
      entry = Json{{"command", command}, {"args", Json::array({"mcp-stdio"})}};
      break;
  }
  if (!env.empty()) entry[env_key(style)] = std::move(env);
  return entry;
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
                                             const EntryTarget& target, bool must_have_room) {
  auto doc = read_document(style, text);
  if (!doc) return std::unexpected(doc.error());
  const Json& root = doc->root;
  const Json* entry = find_entry(style, root);
  const EntryState state = !entry ? EntryState::NoEntry
                           : is_ours(style, *entry, target) ? EntryState::OurEntry
                                                         : EntryState::OtherEntry;
  if (must_have_room && state != EntryState::OurEntry) {
    // Adding would have to write a file that must not be written.
    if (doc->lenient) return std::unexpected(doc->refusal);
    const bool plain = style == ConfigStyle::JsonOpenCode && plain_layout_for_adding(root);
    if (auto room = room_for_entry(root, entry_path(style, plain)); !room)
      return std::unexpected(room.error());
  }
  return state;
}

std::expected<std::string, ConfigError> add(ConfigStyle style, std::string_view text,
                                            const EntryTarget& target) {
  auto doc = read_document(style, text);
  if (!doc) return std::unexpected(doc.error());
  Json& root = doc->root;
  const Json* entry = find_entry(style, root);
  if (entry && is_ours(style, *entry, target)) return std::string(text);
  if (doc->lenient) return std::unexpected(doc->refusal);
  const bool plain = style == ConfigStyle::JsonOpenCode && plain_layout_for_adding(root);
  // The old entry's variables are kept; only in the place the new entry goes, because that
  // is the one the new entry replaces.
  const Json* replaced = at_path(root, entry_path(style, plain));
  Json value = entry_value(style, target, plain, replaced);
  if (auto set = set_at(root, entry_path(style, plain), std::move(value)); !set)
    return std::unexpected(set.error());
  return pretty(root);
}

std::expected<std::string, ConfigError> remove(ConfigStyle style, std::string_view text) {
  auto doc = read_document(style, text);
  if (!doc) return std::unexpected(doc.error());
  if (!find_entry(style, doc->root)) return std::string(text);
  if (doc->lenient) return std::unexpected(doc->refusal);
  Json& root = doc->root;
  const std::vector<KeyPath> parents = style == ConfigStyle::JsonOpenCode
                                           ? std::vector<KeyPath>{{"mcp", "servers"}, {"mcp"}}
                                           : std::vector<KeyPath>{{"mcpServers"}};
  for (const auto& parent_path : parents) {
    Json* parent = at_path(root, parent_path);
    if (!parent || !parent->is_object()) continue;
    auto entry = parent->find("vorel");
    if (entry == parent->end()) continue;
    // OpenCode entries are only ever objects; an `mcpServers` entry counts whatever its
    // type (it is what status reports as another Vorel), so removing must take it too.
    if (style != ConfigStyle::JsonOpenCode || entry->is_object()) parent->erase(entry);
  }
  return pretty(root);
}

std::string snippet(ConfigStyle style, std::string_view text, const EntryTarget& target) {
  bool plain = false;
  if (style == ConfigStyle::JsonOpenCode)
    if (auto doc = read_document(style, text)) plain = keeps_servers_under_mcp(doc->root);
  Json fresh = Json::object();
  (void)set_at(fresh, entry_path(style, plain), entry_value(style, target, plain, nullptr));
  return pretty(fresh);
}

}  // namespace vorel::mcp_install::json_config
