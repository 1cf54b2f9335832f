#include "platform/signals.h"

#include <csignal>

namespace vorel::platform {

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vorel::platform
