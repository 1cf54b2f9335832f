// Limits that a process puts on itself, for work that must not take the machine with it
// (a worker that decodes images from outside). A process past a limit is ended by the
// system or sees its allocations fail; its parent tells which by its exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vorel::platform {

// At most `bytes` of address space from now on: allocations beyond it fail.
std::expected<void, std::string> limit_address_space(std::uint64_t bytes);

// At most `more` of processor time from now on, counted from what this process has used so
// far; past it the system ends the process (SIGXCPU). Called again, it moves the limit: a
// process that works in turns gives each turn its own time.
std::expected<void, std::string> limit_processor_time(std::chrono::seconds more);

// The signal that limit_processor_time ends a process with, to read its exit status by.
int processor_time_signal();

// No core file when this process crashes or meets a limit: a worker that does so on purpose
// input would otherwise leave gigabytes in its working folder.
std::expected<void, std::string> forbid_core_files();

// This process ends when the process that started it ends, however that ends (a kill
// included): a worker is of no use to anyone else. True when it is arranged; where the
// system has no such notice, false.
bool end_with_parent();

}  // namespace vorel::platform
