#include "platform/crash_report.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/signals.h"
#include "platform/utf8.h"

namespace vorel::platform {
namespace {

namespace fs = std::filesystem;

// A folder flooded with other files is not read to its end: the reports are few.
constexpr std::size_t kListLimit = 10000;
constexpr int kMaxFrames = 64;

// ---- Text pieces the handler can make without allocating -------------------------------

// A fixed buffer that text is added to; what does not fit is cut off.
struct Line {
  char text[512];
  std::size_t size = 0;

  void add(const char* s, std::size_t n) {
    n = std::min(n, sizeof text - size);
    std::memcpy(text + size, s, n);
    size += n;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add_unsigned(unsigned long long value, unsigned width = 1) {
    char digits[24];
    unsigned n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < sizeof digits);
    while (n < width && n < sizeof digits) digits[n++] = '0';
    while (n > 0) add(&digits[--n], 1);
  }
  void add_hex(std::uintptr_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[2 * sizeof value];
    unsigned n = 0;
    do {
      digits[n++] = kDigits[value & 15];
      value >>= 4;
    } while (value != 0);
    add("0x");
    while (n > 0) add(&digits[--n], 1);
  }
  std::string_view view() const { return {text, size}; }
};

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970 to a calendar date (Howard Hinnant's civil_from_days): plain arithmetic,
// so the handler can tell the time without the C library's locale and time zone machinery.
CivilTime civil_time(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const std::int64_t days = unix_seconds / 86400;
  const std::int64_t rest = unix_seconds % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

void add_time(Line& line, std::int64_t unix_seconds, bool compact) {
  const CivilTime t = civil_time(unix_seconds);
  line.add_unsigned(static_cast<unsigned long long>(t.year), 4);
  if (!compact) line.add("-");
  line.add_unsigned(t.month, 2);
  if (!compact) line.add("-");
  line.add_unsigned(t.day, 2);
  line.add("T");
  line.add_unsigned(t.hour, 2);
  if (!compact) line.add(":");
  line.add_unsigned(t.minute, 2);
  if (!compact) line.add(":");
  line.add_unsigned(t.second, 2);
  line.add("Z");
}

const char* known_signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

void add_signal(Line& line, int signal) {
  if (const char* name = known_signal_name(signal)) line.add(name);
  else {
    line.add("SIG");
    line.add_unsigned(static_cast<unsigned>(signal));
  }
  line.add(" (");
  line.add_unsigned(static_cast<unsigned>(signal));
  line.add(")");
}

void add_name(Line& line, std::string_view program, std::int64_t unix_seconds, long pid) {
  line.add(program.data(), program.size());
  line.add("-");
  add_time(line, unix_seconds, true);
  line.add("-");
  line.add_unsigned(static_cast<unsigned long long>(pid));
  line.add(".txt");
}

// One value on one line: control characters (a line break in a version text) become spaces.
std::string one_line(std::string_view value) {
  std::string out = utf8_lossy(value);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}
void write_line(int fd, const Line& line) { write_all(fd, line.text, line.size); }

// ---- The handler's part ------------------------------------------------------------------

// Made by record_crashes, read by the handler: the folder's descriptor, the program's name
// and the report's first lines, so that the handler only formats numbers and writes.
struct Prepared {
  int folder_fd = -1;
  std::string program;
  std::string head;  // "program: ..\nversion: ..\n"
};
Prepared* prepared = nullptr;

void write_frames(int fd) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    Line line;
    line.add("  #");
    line.add_unsigned(static_cast<unsigned>(i));
    line.add(" ");
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    line.add_hex(address);
    Dl_info info{};
    if (dladdr(frames[i], &info) != 0 && info.dli_fbase) {
      const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      line.add(" ");
      line.add(info.dli_fname ? info.dli_fname : "?");
      line.add("+");
      line.add_hex(address - base);
      line.add(" (base ");
      line.add_hex(base);
      line.add(")");
      if (info.dli_sname) {
        line.add(" ");
        line.add(info.dli_sname);
      }
    }
    line.add("\n");
    write_line(fd, line);
  }
}

// Runs inside the signal handler: system calls on prepared data, the unwinder (loaded at
// preparation) and dladdr. A second crash while writing falls to the default action, as
// the handler was reset before this ran.
void write_report(int signal) {
  const Prepared* p = prepared;
  if (!p || p->folder_fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long pid = static_cast<long>(getpid());
  Line name;
  add_name(name, p->program, now.tv_sec, pid);
  name.text[std::min(name.size, sizeof name.text - 1)] = '\0';
  const int fd = openat(p->folder_fd, name.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  write_all(fd, p->head.data(), p->head.size());
  Line facts;
  facts.add("signal: ");
  add_signal(facts, signal);
  facts.add("\ntime: ");
  add_time(facts, now.tv_sec, false);
  facts.add("\npid: ");
  facts.add_unsigned(static_cast<unsigned long long>(pid));
  facts.add("\nframes:\n");
  write_line(fd, facts);
  // The frames are named with dladdr, which takes the loader's lock: a crash inside the
  // loader would leave it held and the handler waiting for ever. The alarm ends such a
  // process instead (the lines above are written by then).
  struct sigaction ends{};
  ends.sa_handler = SIG_DFL;
  sigemptyset(&ends.sa_mask);
  sigaction(SIGALRM, &ends, nullptr);
  alarm(10);
  write_frames(fd);
  alarm(0);
  ::close(fd);
}

}  // namespace

std::string signal_name(int signal) {
  Line line;
  if (const char* name = known_signal_name(signal)) line.add(name);
  else {
    line.add("SIG");
    line.add_unsigned(static_cast<unsigned>(std::max(signal, 0)));
  }
  return std::string(line.view());
}

bool is_crash_signal(int signal) { return known_signal_name(signal) != nullptr; }

std::string utc_time_text(std::int64_t unix_seconds) {
  Line line;
  add_time(line, unix_seconds, false);
  return std::string(line.view());
}

std::string utc_time_stamp(std::int64_t unix_seconds) {
  Line line;
  add_time(line, unix_seconds, true);
  return std::string(line.view());
}

std::string crash_report_name(std::string_view program, std::int64_t unix_seconds, long pid) {
  return std::string(program) + "-" + utc_time_stamp(unix_seconds) + "-" + std::to_string(std::max(pid, 0L)) +
         ".txt";
}

std::string crash_report_text(const CrashReport& report) {
  Line signal;
  add_signal(signal, report.signal);
  std::string text = "program: " + one_line(report.program) + "\nversion: " + one_line(report.version) +
                     "\nsignal: " + std::string(signal.view()) + "\ntime: " + utc_time_text(report.unix_seconds) +
                     "\npid: " + std::to_string(report.pid) + "\n";
  if (!report.frames.empty()) {
    text += "frames:\n";
    for (const auto& frame : report.frames) text += "  " + one_line(frame) + "\n";
  }
  if (!report.notes.empty()) {
    text += "output:\n";
    for (const auto& note : report.notes) text += "  " + one_line(note) + "\n";
  }
  return text;
}

std::vector<CrashReportFile> list_crash_reports(const fs::path& folder) {
  std::vector<CrashReportFile> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (std::size_t looked = 0; !ec && it != end && looked < kListLimit; it.increment(ec), ++looked) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const std::string name = it->path().filename().string();
    // <program>-<YYYYMMDDTHHMMSSZ>-<pid>.txt, read from the end: the program's name may
    // hold dashes itself.
    if (name.size() < 5 || !name.ends_with(".txt")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    const auto pid_dash = stem.rfind('-');
    // At least one character of program, a dash and the 16 characters of the time.
    if (pid_dash == std::string::npos || pid_dash < 18 || pid_dash + 1 == stem.size()) continue;
    const std::string pid_text = stem.substr(pid_dash + 1);
    if (pid_text.size() > 10 || !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (stem[pid_dash - 17] != '-') continue;
    const std::string stamp = stem.substr(pid_dash - 16, 16);
    bool stamp_ok = stamp[8] == 'T' && stamp[15] == 'Z';
    for (std::size_t i = 0; stamp_ok && i < 15; ++i)
      if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) stamp_ok = false;
    if (!stamp_ok) continue;
    found.push_back({it->path(), stem.substr(0, pid_dash - 17), stamp, std::stol(pid_text)});
  }
  std::sort(found.begin(), found.end(), [](const CrashReportFile& a, const CrashReportFile& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.path.filename() < b.path.filename();
  });
  return found;
}

std::size_t prune_crash_reports(const fs::path& folder, std::size_t keep) {
  auto reports = list_crash_reports(folder);
  std::size_t removed = 0;
  for (std::size_t i = 0; i + keep < reports.size(); ++i) {
    std::error_code ec;
    if (fs::remove(reports[i].path, ec)) ++removed;
  }
  return removed;
}

std::expected<fs::path, std::string> write_crash_report(const fs::path& folder, const CrashReport& report) {
  if (auto made = create_dirs(folder); !made)
    return std::unexpected("Cannot create " + path_to_utf8(folder) + ": " + made.error());
  const fs::path file = folder / crash_report_name(report.program, report.unix_seconds, report.pid);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("Cannot write " + path_to_utf8(file) + ": " + last_os_error_text());
  const std::string text = crash_report_text(report);
  write_all(fd, text.data(), text.size());
  ::close(fd);
  return file;
}

std::expected<void, std::string> record_crashes(const fs::path& folder, std::string_view program,
                                                std::string_view version) {
  if (auto made = create_dirs(folder); !made)
    return std::unexpected("Cannot create " + path_to_utf8(folder) + ": " + made.error());
  prune_crash_reports(folder, kCrashReportsKept);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Cannot open " + path_to_utf8(folder) + ": " + last_os_error_text());
  auto* made = new Prepared;  // lives as long as the process: the handler may run at its very end
  made->folder_fd = fd;
  made->program = one_line(program);
  made->head = "program: " + made->program + "\nversion: " + one_line(version) + "\n";
  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  Prepared* old = prepared;
  prepared = made;
  if (old) {
    ::close(old->folder_fd);
    delete old;
  }
  before_crash(write_report);
  return {};
}

std::optional<ExitStatus> peek_child_exit(long pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // not ours, or already reaped
    }
    if (info.si_pid == static_cast<pid_t>(pid)) {
      if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return ExitStatus{info.si_status, true};
      return ExitStatus{info.si_status, false};
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorel::platform
