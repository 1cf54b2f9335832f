// Gets an engine for a data folder the way the shell and the bridge do, says what it got
// ("owned <port>", "adopted <port>" or "error <text>") and holds it until its standard input
// ends. Tests start several at once to see that they share one engine.
//   ensure_engine_client <data folder> <resources folder>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/engine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: ensure_engine_client <data folder> <resources folder>\n", stderr);
    return 2;
  }
  auto engine = vorel::engine::ensure_engine(argv[1], argv[2]);
  std::string line = !engine ? "error " + engine.error()
                     : engine->process() ? "owned " + std::to_string(engine->port())
                                         : "adopted " + std::to_string(engine->port());
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return engine ? 0 : 1;
}
