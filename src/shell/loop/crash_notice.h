// Crash reports the page has not heard of yet. The reports themselves are written by the
// dying program (platform/crash_report.h); `crashes/seen` beside them names, one a line, the
// reports already announced, so that each is announced once, at the first hello of the page
// after it was written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vorel::shell {

// The crashes folder of a data folder.
std::filesystem::path crashes_folder(const std::filesystem::path& data_dir);

struct CrashNotice {
  std::string program;         // of the newest new report
  std::filesystem::path file;  // the newest new report, absolute
  std::size_t count = 0;       // how many reports are new
};

// The reports of `folder` that `seen` does not name: the newest of them and their number,
// or nothing when there are none. Marks every report there as seen (the names of reports
// that are gone are dropped). A `seen` that cannot be read counts as naming nothing.
std::optional<CrashNotice> take_new_crash_reports(const std::filesystem::path& folder);

}  // namespace vorel::shell
