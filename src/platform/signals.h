// Process-wide signal dispositions.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace vorel::platform {

// Writes to a pipe whose reader has gone fail with an error instead of ending the
// process, so that the writer can still clean up (stop the engine it started).
void ignore_broken_pipe_signal();

// From now on a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) while `armed` is true
// replaces this process with `program` run with `args`, in place of dying: the handler does
// nothing but exec, which is safe inside it. Unarmed, a crash ends the process as usual.
// The program, arguments and environment are fixed at this call.
void exec_on_crash(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::atomic<bool>& armed);

// From now on a crash signal first runs `step` (with the signal's number), then goes on as
// above: the exec when armed, else the signal's default action. `step` runs inside the
// signal handler, on a stack of its own for the calling thread, so it may only do
// async-signal-safe work on data prepared beforehand.
void before_crash(void (*step)(int signal));

}  // namespace vorel::platform
