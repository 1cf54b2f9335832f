#include "platform/limits.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "platform/os_error.h"

namespace vorel::platform {

std::expected<void, std::string> limit_address_space(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return std::unexpected(last_os_error_text());
  // Never above the hard limit that this process was given: it could not raise it anyway.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || bytes < limit.rlim_max ? bytes : limit.rlim_max;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> limit_processor_time(std::chrono::seconds more) {
  rusage used{};
  if (::getrusage(RUSAGE_SELF, &used) != 0) return std::unexpected(last_os_error_text());
  // Whole seconds, rounded up, so the turn never gets less than it was given.
  const auto so_far = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
  rlimit limit{};
  if (::getrlimit(RLIMIT_CPU, &limit) != 0) return std::unexpected(last_os_error_text());
  // Only the soft limit moves: the hard one could not be raised again once lowered.
  const rlim_t wanted = so_far + static_cast<rlim_t>(more.count());
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
  if (::setrlimit(RLIMIT_CPU, &limit) != 0) return std::unexpected(last_os_error_text());
  return {};
}

int processor_time_signal() { return SIGXCPU; }

std::expected<void, std::string> forbid_core_files() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(last_os_error_text());
  return {};
}

bool end_with_parent() {
#if defined(__linux__)
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // The parent may have ended before the notice was asked for.
  if (::getppid() != parent) ::raise(SIGKILL);
  return true;
#else
  return false;
#endif
}

}  // namespace vorel::platform
