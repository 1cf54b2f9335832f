// Arbitrary bytes as a vorel:// link (from the command line or another program). A link is
// valid exactly when it opens a page, and the page is always the engine's own, written in
// characters that need no further escaping.
#include <string>

#include "fuzz_support.h"
#include "shell/links/deep_link.h"

namespace {

bool is_plain_url_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~:/?=&%").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorel::fuzz::fail;
  if (size < 2) return 0;
  const auto port = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const auto link = vorel::fuzz::as_text(data + 2, size - 2);

  const bool valid = vorel::shell::is_valid_link(link);
  const auto subpath = vorel::shell::settings_subpath(link);
  if (valid != (vorel::shell::is_join_link(link) || subpath.has_value()))
    fail("is_valid_link disagrees with the join and settings rules");
  const auto page = vorel::shell::page_url(port, link);
  if (valid != page.has_value()) fail("a link opens a page exactly when it is valid");
  if (!page) return 0;
  const std::string engine = "http://127.0.0.1:" + std::to_string(port) + "/org/local/";
  if (!page->starts_with(engine)) fail("a link opens a page that is not the engine's");
  for (char c : *page)
    if (!is_plain_url_char(c)) fail("a page address holds a character that needs escaping");
  const std::string_view path = std::string_view(*page).substr(0, page->find('?'));
  if (path.find("..") != std::string_view::npos) fail("a page address climbs a folder");
  return 0;
}
