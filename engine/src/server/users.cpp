#include "server/users.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.h"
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
  auto opened = platform::FileLock::open(data_dir / "engine.users");
  if (!opened) return;
  // Never closed: the lock is let go by the process's end. Held by a static (this runs once
  // per process), it is not a leak to leak checkers either.
  static platform::FileLock* users;
  users = new platform::FileLock(std::move(*opened));

  // Both waiters run on threads of their own that are never joined: the process ends
  // soon after either gives the signal, with the other still waiting.
  auto go = std::make_shared<GoSignal>();
  try {
    std::thread([lock = users, go] {
      (void)lock->lock();  // a failure tells nothing about users: go, as engines always did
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
