// Crash reports: a short text file per fatal signal, written by the dying process itself
// (or, for an engine that could not, by the process that started it) into a `crashes`
// folder of the data folder, named "<program>-<UTC time>-<pid>.txt". At most
// kCrashReportsKept are kept: the oldest go at the next start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vorel::platform {

inline constexpr std::size_t kCrashReportsKept = 20;

// "SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"; "SIG" + the number for any other.
std::string signal_name(int signal);

// True for the signals that mean a crash rather than a request to stop (SIGKILL, SIGTERM).
bool is_crash_signal(int signal);

// "2027-01-04T05:21:11Z" for seconds since 1970 (UTC); before 1970 reads as 1970.
std::string utc_time_text(std::int64_t unix_seconds);
// The same time in the compact form file names use: "20270104T052111Z".
std::string utc_time_stamp(std::int64_t unix_seconds);

// "<program>-<utc_time_stamp>-<pid>.txt"
std::string crash_report_name(std::string_view program, std::int64_t unix_seconds, long pid);

// What a report says. `frames` are lines of the stack (the handler's own); `notes` any other
// lines (the last output of an engine whose report its starter wrote).
struct CrashReport {
  std::string program;
  std::string version;
  int signal = 0;
  std::int64_t unix_seconds = 0;
  long pid = 0;
  std::vector<std::string> frames;
  std::vector<std::string> notes;
};

// The report's text, the same lines the signal handler writes:
//   program: vorel-engine / version: 1.2.3 / signal: SIGSEGV (11) / time: ... / pid: ...
// then "frames:" and "output:" sections when there are any. Line breaks and other control
// characters inside a value become spaces, so that one value never reads as two lines.
std::string crash_report_text(const CrashReport& report);

// A report file found in a crashes folder.
struct CrashReportFile {
  std::filesystem::path path;
  std::string program;
  std::string stamp;  // utc_time_stamp
  long pid = 0;
};

// The reports in `folder` (files whose names crash_report_name could have made), oldest
// first; nothing when the folder is missing. At most kListLimit entries are looked at.
std::vector<CrashReportFile> list_crash_reports(const std::filesystem::path& folder);

// Removes the oldest reports until at most `keep` are left. The number removed.
std::size_t prune_crash_reports(const std::filesystem::path& folder, std::size_t keep = kCrashReportsKept);

// Writes `report` into `folder` under its name (made when missing), replacing nothing:
// the path written.
std::expected<std::filesystem::path, std::string> write_crash_report(const std::filesystem::path& folder,
                                                                     const CrashReport& report);

// From now on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes a report of
// `program` at `version` into `folder` before the process goes on to die of it (or to do
// what platform::exec_on_crash arranged). The folder is made and opened here, and the
// oldest reports beyond kCrashReportsKept removed; the handler itself only writes.
std::expected<void, std::string> record_crashes(const std::filesystem::path& folder, std::string_view program,
                                                std::string_view version);

// The exit status of child `pid` once it has ended, within `limit`, leaving it for its owner
// to reap: nothing when it is still running, is not a child of this process, or was reaped.
std::optional<ExitStatus> peek_child_exit(long pid, std::chrono::milliseconds limit);

}  // namespace vorel::platform
