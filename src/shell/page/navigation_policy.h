// Which addresses the main browser may show: the engine's own loopback pages (and
// about:blank and the engine's blob: addresses) stay inside; other web addresses go to the
// user's browser; everything else is refused.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorel::shell {

enum class NavigationDecision { Allow, OpenOutside, Block };

NavigationDecision navigation_policy(std::string_view address, uint16_t engine_port);

}  // namespace vorel::shell
