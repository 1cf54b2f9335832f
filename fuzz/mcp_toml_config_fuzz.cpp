// Arbitrary bytes as an AI app's TOML configuration file, edited to add (first byte even)
// or remove the bridge entry. An edit that succeeds gives a file that reads back, holds (or
// no longer holds) our entry, and means exactly what the old file meant apart from the
// entry.
#include <sstream>
#include <string>

#include "mcp_install/toml_reader.h"

#include "config_edit_checks.h"

namespace {

using vorel::fuzz::fail;
using vorel::mcp_install::ConfigStyle;

constexpr std::string_view kExe = "/opt/vorel/bin/vorel";

// What the document means, written out plainly (as JSON, so that how a table was written,
// inline or not, does not count), without the entry and a `mcp_servers` that only held it.
std::optional<std::string> meaning_without_entry(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  if (auto* servers = doc.get_as<toml::table>("mcp_servers")) {
    servers->erase("vorel");
    if (servers->empty()) doc.erase("mcp_servers");
  }
  std::ostringstream out;
  out << toml::json_formatter{doc};
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mi = vorel::mcp_install;
  if (size == 0) return 0;
  const bool adding = data[0] % 2 == 0;
  const auto text = vorel::fuzz::as_text(data + 1, size - 1);
  constexpr auto style = ConfigStyle::TomlMcpServers;

  (void)mi::check_entry_with_room(style, text, kExe);
  auto edited = adding ? mi::add_entry(style, text, kExe) : mi::remove_entry(style, text);
  if (!edited) return 0;

  vorel::fuzz::check_edited(style, adding, kExe, *edited);

  const auto before = meaning_without_entry(text), after = meaning_without_entry(*edited);
  if (!before || !after) fail("a file read by the editor does not parse");
  if (*before != *after) fail("the edit changed more than the entry");
  return 0;
}
