// Arbitrary bytes as settings.json, which the engine (and anyone who can write the data
// folder) also writes. Every reader must cope; a shell's write of port and token must
// then read back as exactly those, and must keep every other key of an object as it was.
#include <algorithm>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/language.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "json/read.h"

using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  const auto text = vorel::fuzz::as_text(data, size);
  const auto data_dir = vorel::fuzz::scratch_dir() / "data";
  std::filesystem::create_directories(data_dir);
  vorel::fuzz::write_bytes(data_dir / "settings.json", text);

  auto settings = vorel::config::read_settings(data_dir);
  if (settings && (settings->port == 0 || !vorel::config::is_valid_token(settings->token)))
    fail("read_settings returned settings that are not valid");
  (void)vorel::config::load_language(data_dir);

  const std::string token(64, '7');
  if (!vorel::config::write_settings(data_dir, 4242, token)) return 0;
  auto back = vorel::config::read_settings(data_dir);
  if (!back || back->port != 4242 || back->token != token)
    fail("settings.json does not read back as the port and token just written");

  if (!vorel::fuzz::shallow(text)) return 0;
  // What the shell reads as an object is kept; anything else (NUL bytes included) is not JSON.
  auto read = vorel::json::read_ordered_json(text);
  if (!read || !read->is_object()) return 0;
  Json before = std::move(*read);
  std::ifstream file(data_dir / "settings.json", std::ios::binary);
  Json after = Json::parse(file, nullptr, false);
  if (after.is_discarded()) fail("settings.json is not JSON after a write");
  for (auto& object : {&before, &after}) {
    object->erase("port");
    object->erase("token");
  }
  if (before != after) fail("writing port and token changed another key");
  return 0;
}
