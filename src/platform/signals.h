// Process-wide signal dispositions.
#pragma once

namespace vorel::platform {

// Writes to a pipe whose reader has gone fail with an error instead of ending the
// process, so that the writer can still clean up (stop the engine it started).
void ignore_broken_pipe_signal();

}  // namespace vorel::platform
