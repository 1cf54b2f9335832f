// For the start-up benchmark: with VOREL_BENCH_LOADED=<file> in the environment, the moment
// the main page first finishes loading is written to that file, as seconds since the Unix
// epoch with microseconds ("1734112345.123456" and a line feed). Off otherwise.
#pragma once

#include <webkit2/webkit2.h>

namespace vorel::shell {

void install_load_marker(WebKitWebView* view);

}  // namespace vorel::shell
