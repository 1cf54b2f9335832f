#include "server/users.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "settings/settings_file.h"

namespace vorel::engine_program {

namespace {

using namespace std::chrono_literals;

// A replacement is rare and its users have moved on already: a slow look is enough.
constexpr auto kReplacedCheck = 500ms;
// A user that read our port just before the switch, and was slow to connect, is still
// served: closing the listener would reset a connection that waits in its backlog.
constexpr auto kReplacedGrace = 1s;

class GoSignal {
 public:
  void give() {
    std::lock_guard lock(mutex_);
    given_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_; });
  }
  bool given() {
    std::lock_guard lock(mutex_);
    return given_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
};

bool names_us(const std::filesystem::path& data_dir, std::uint16_t port) {
  return recorded_port(data_dir) == port;
}

}  // namespace

void wait_until_unused(const std::filesystem::path& data_dir, std::uint16_t port) {
  if (!names_us(data_dir, port)) return;
  // Close-on-exec: a child holding the descriptor would hold our lock past our end.
  int fd = ::open((data_dir / "engine.users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;

  // Both waiters run on threads of their own that are never joined: the process ends
  // soon after either gives the signal, with the other still waiting.
  auto go = std::make_shared<GoSignal>();
  try {
    std::thread([fd, go] {
      // The descriptor stays open from here on: the lock is let go by the process's end.
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) break;
      }
      go->give();
    }).detach();
    std::thread([data_dir, port, go] {
      while (!go->given()) {
        std::this_thread::sleep_for(kReplacedCheck);
        auto recorded = recorded_port(data_dir);
        if (recorded && *recorded != port) {
          std::this_thread::sleep_for(kReplacedGrace);
          go->give();
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    go->give();
  }
  go->wait();
}

}  // namespace vorel::engine_program
