/*
 * Answers from the environment, the password database and /proc, looking afresh on each call.
 * Folder variables other than TMPDIR count only when absolute. user_data_root builds on home_dir,
 * which falls back to profile_dir, so a home that cannot be found comes out as nothing.
 */
#include "platform/env.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorel::platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty() && home->front() == '/') return *home;
  return profile_dir();
}

std::optional<std::filesystem::path> profile_dir() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 also covers a user without an entry, so found is checked too. The strings point
  // into buffer, hence the copy into a path before it goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_root() {
  // Relative values are invalid by the XDG rules and are ignored.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::vector<std::filesystem::path> system_data_roots() {
  auto dirs = env_var("XDG_DATA_DIRS");
  // The defaults stand in for an unset or empty variable only; one with just relative entries
  // gives an empty list.
  if (!dirs || dirs->empty()) return {"/usr/local/share", "/usr/share"};
  std::vector<std::filesystem::path> roots;
  std::string_view rest = *dirs;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // "/a:b:/c" yields /a and /c.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Relative entries are invalid by the XDG rules and are skipped.
    if (!entry.empty() && entry.front() == '/') roots.emplace_back(entry);
  }
  return roots;
}

std::filesystem::path temp_dir() {
  if (auto tmp = env_var("TMPDIR"); tmp && !tmp->empty()) return *tmp;
  return "/tmp";
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool process_exists(unsigned long id) {
  const auto pid = static_cast<pid_t>(id);
  // kill takes 0 and negative ids as process groups. Comparing back catches ids that do not fit
  // pid_t.
  if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
  // Signal 0 checks without sending anything; EPERM means the process exists but may not be
  // signalled.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace vorel::platform
