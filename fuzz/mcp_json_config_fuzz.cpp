// Arbitrary bytes as an AI app's JSON configuration file, edited to add or remove the
// bridge entry. The first byte picks the file's style and the edit. An edit that succeeds
// gives a file that reads back, holds (or no longer holds) our entry, and means exactly
// what the old file meant apart from the entry, key order included.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_edit_checks.h"

namespace {

using Json = nlohmann::ordered_json;
using vorel::fuzz::fail;
using vorel::mcp_install::ConfigStyle;

constexpr std::string_view kExe = "/opt/vorel/bin/vorel";
constexpr std::array<ConfigStyle, 3> kStyles{ConfigStyle::JsonMcpServers, ConfigStyle::JsonClaudeCode,
                                             ConfigStyle::JsonOpenCode};


Json read(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  return Json::parse(text, nullptr, false);
}

// The document without the entry, and without the objects that only held it.
Json without_entry(Json doc, ConfigStyle style) {
  const std::vector<std::vector<std::string>> parents =
      style == ConfigStyle::JsonOpenCode ? std::vector<std::vector<std::string>>{{"mcp", "servers"}, {"mcp"}}
                                         : std::vector<std::vector<std::string>>{{"mcpServers"}};
  for (const auto& path : parents) {
    Json* node = &doc;
    for (const auto& key : path) {
      if (!node || !node->is_object() || !node->contains(key)) node = nullptr;
      else node = &(*node)[key];
    }
    if (node && node->is_object()) node->erase("vorel");
  }
  if (doc.is_object()) {
    auto& root = doc;
    if (root.contains("mcp") && root["mcp"].is_object() && root["mcp"].contains("servers") &&
        root["mcp"]["servers"] == Json::object())
      root["mcp"].erase("servers");
    for (const char* key : {"mcp", "mcpServers"})
      if (root.contains(key) && root[key] == Json::object()) root.erase(key);
  }
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mi = vorel::mcp_install;
  if (size == 0) return 0;
  const ConfigStyle style = kStyles[data[0] % kStyles.size()];
  const bool adding = data[0] / kStyles.size() % 2 == 0;
  const auto text = vorel::fuzz::as_text(data + 1, size - 1);

  (void)mi::check_entry_with_room(style, text, kExe);
  (void)mi::entry_snippet(style, text, kExe);
  auto edited = adding ? mi::add_entry(style, text, kExe) : mi::remove_entry(style, text);
  if (!edited) return 0;

  vorel::fuzz::check_edited(style, adding, kExe, *edited);

  // An unchanged text means what it meant; it may be an OpenCode file with comments, which
  // is edited only when nothing is to change.
  if (*edited == text || !vorel::fuzz::shallow(text)) return 0;
  const Json before = read(text), after = read(*edited);
  if (before.is_discarded() || after.is_discarded()) fail("a file read by the editor does not parse");
  if (without_entry(before, style) != without_entry(after, style))
    fail("the edit changed more than the entry");
  return 0;
}
