#include "shell/page/navigation_policy.h"

#include <string>

namespace vorel::shell {
namespace {

// The origin itself, or the origin followed by a fragment, a path or a query. Anything
// else (another port such as ":80801", userinfo, another host) is a different place.
bool is_at(std::string_view address, std::string_view origin) {
  if (!address.starts_with(origin)) return false;
  if (address.size() == origin.size()) return true;
  const char next = address[origin.size()];
  return next == '#' || next == '/' || next == '?';
}

bool is_engine_address(std::string_view address, uint16_t port) {
  // Appended, not `":" + std::to_string(port)`: GCC 12 at -O3 takes that for an overlapping copy.
  std::string suffix = ":";
  suffix += std::to_string(port);
  return is_at(address, "http://127.0.0.1" + suffix) || is_at(address, "http://localhost" + suffix);
}

}  // namespace

NavigationDecision navigation_policy(std::string_view address, uint16_t port) {
  if (is_engine_address(address, port)) return NavigationDecision::Allow;
  constexpr std::string_view blob = "blob:";
  if (address.starts_with(blob) && is_engine_address(address.substr(blob.size()), port))
    return NavigationDecision::Allow;
  if (address.starts_with("data:")) return NavigationDecision::Block;
  if (address == "about:blank") return NavigationDecision::Allow;
  if (address.starts_with("http://") || address.starts_with("https://"))
    return NavigationDecision::OpenOutside;
  return NavigationDecision::Block;
}

}  // namespace vorel::shell
