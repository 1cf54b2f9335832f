// Running a short-lived program to its end with its output captured.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/process.h"

namespace vorel::platform {

struct CapturedRun {
  ExitStatus status;
  std::string out;  // everything the program wrote to standard output, as bytes
  std::string err;  // the same for standard error
};

// Starts the program with standard input at end of file and collects both output streams
// until it ends. A program still running after `timeout` is killed, and the error says
// so; a program that cannot be started gives the operating system's text. Output that a
// program's own children keep writing after it ended is collected for a short moment
// only, so that a lingering grandchild cannot hold the caller.
std::expected<CapturedRun, std::string> run_captured(const SpawnOptions& options,
                                                     std::chrono::milliseconds timeout);

}  // namespace vorel::platform
