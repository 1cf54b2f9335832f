#include "shell/loop/crash_notice.h"

#include <set>
#include <string_view>
#include <system_error>

#include "platform/crash_report.h"
#include "platform/files.h"

namespace vorel::shell {
namespace {

namespace fs = std::filesystem;

// kCrashReportsKept names of about 50 bytes, with room to spare; a larger file was not
// written by us and is read as naming nothing.
constexpr std::size_t kSeenLimit = 64 * 1024;

std::set<std::string> read_seen(const fs::path& file) {
  std::set<std::string> names;
  auto text = platform::read_regular_file(file, kSeenLimit);
  if (!text) return names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) names.emplace(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace

fs::path crashes_folder(const fs::path& data_dir) { return data_dir / "crashes"; }

std::optional<CrashNotice> take_new_crash_reports(const fs::path& folder) {
  const auto reports = platform::list_crash_reports(folder);
  if (reports.empty()) return std::nullopt;
  const fs::path seen_file = folder / "seen";
  const auto seen = read_seen(seen_file);
  std::optional<CrashNotice> notice;
  std::string now_seen;
  for (const auto& report : reports) {
    const std::string name = report.path.filename().string();
    now_seen += name + "\n";
    if (seen.contains(name)) continue;
    if (!notice) notice.emplace();
    std::error_code ec;
    auto absolute = fs::absolute(report.path, ec);
    notice->program = report.program;
    notice->file = ec ? report.path : absolute;  // oldest first: the last one is the newest
    ++notice->count;
  }
  if (notice) {
    // A seen that cannot be written only means the same reports are announced next time.
    (void)platform::replace_file(seen_file, platform::unique_temp_sibling(seen_file), now_seen);
  }
  return notice;
}

}  // namespace vorel::shell
