/*
 * Reads into a scratch buffer until end of file or an error; a signal's interruption just repeats
 * the read.
 */
#include "platform/end_of_input.h"

#include <unistd.h>

#include <cerrno>

namespace vorel::platform {

void wait_for_end_of_input() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace vorel::platform
