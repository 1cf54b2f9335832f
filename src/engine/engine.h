// Getting an engine: adopting the one that settings.json names, or starting one under the
// engine lock, and letting go of or stopping an engine that this process started.
//
// One engine serves every process of a data folder (the desktop shell and any number of
// MCP bridges). `engine.lock` in the data folder serialises, across processes, reading
// settings.json, adopting or starting, and writing settings.json.
//
// `engine.users` beside it counts who uses the engine: every user, whether it started the
// engine or adopted it, holds a shared lock on it (an EngineUse) for as long as it may talk
// to the engine. The engine outlives its starter while any use is held: once its standard
// input has ended it waits until it can lock the file exclusively, and exits holding that
// lock, so that a newcomer's use waits until the old engine is gone. A use is taken before
// the engine lock, so an engine on its way out is never adopted and never overlaps the next.
// An engine that settings.json no longer names (replaced by the watchdog or an update) ends
// whoever holds a use: they have moved to its successor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/settings.h"
#include "engine/resources.h"
#include "platform/file_lock.h"
#include "platform/process.h"

namespace vorel::engine {

// A started engine process. Only its starter holds the write end of its standard input
// (child.stdin_pipe), so the engine sees end of file when the starter goes, however it goes.
// Its output pipes belong to the pump threads.
struct EngineProcess {
  platform::Child child;
  std::filesystem::path data_dir;  // where its settings.json and engine.users are
};

// A use of the data folder's engine: a shared lock on `engine.users`. Move-only; dropping it
// ends the use.
class EngineUse {
 public:
  // Waits while an engine on its way out holds the file. The data folder must exist.
  static std::expected<EngineUse, std::string> take(const std::filesystem::path& data_dir);

 private:
  explicit EngineUse(platform::FileLock lock) : lock_(std::move(lock)) {}
  platform::FileLock lock_;
};

// The engine a user holds: its port and token, its process when this process started it,
// and this holder's use of it. Move-only. Dropping an Engine ends its use first, then lets
// go of the process it holds (release_engine): the engine stays for its other users, or is
// stopped when there are none (up to about 3 seconds). An adopted engine is never stopped by
// its adopter. A moved-from Engine holds nothing.
class Engine {
 public:
  Engine(uint16_t port, std::string token, std::optional<EngineProcess> process = std::nullopt,
         std::optional<EngineUse> use = std::nullopt);
  Engine(Engine&& other) noexcept;
  // Lets go of what this Engine held (as dropping it does) before taking the other's.
  Engine& operator=(Engine&& other) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The process when this process started the engine, else nullptr.
  EngineProcess* process() { return process_ ? &*process_ : nullptr; }
  const EngineProcess* process() const { return process_ ? &*process_ : nullptr; }
  // Holds `use` as this holder's use of the engine, for as long as the Engine lives.
  void keep_use(EngineUse use) { use_ = std::move(use); }

 private:
  void release();

  uint16_t port_ = 0;
  std::string token_;
  std::optional<EngineProcess> process_;
  std::optional<EngineUse> use_;
};

inline constexpr std::chrono::seconds kEnsureTimeout{30};
inline constexpr std::chrono::seconds kRestartTimeout{20};

// Takes a use of the data folder's engine, then adopts the engine that settings.json names
// when it answers its health check, else starts one from the store's active components or the resources folder's copies (engine_paths of
// select_active with nothing admitted, kEnsureTimeout). Blocks for up to the start time-out
// plus the time another process holds the lock: never call it on the event loop.
std::expected<Engine, std::string> ensure_engine(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& resources_dir);

// Takes a use, then starts a new engine from `paths` under the lock without trying to adopt
// one (kRestartTimeout). For replacing an engine that was stopped.
std::expected<Engine, std::string> restart_engine(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& resources_dir,
                                                  const EnginePaths& paths);

// Starts an engine and waits up to `timeout` for its ready line, then records its port and
// token in settings.json. The port and token of `settings` are reused when that port is
// 1024 or more and free; the token alone otherwise. Call only with the engine lock held.
// The Engine holds no use.
std::expected<Engine, std::string> spawn_engine(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& resources_dir,
                                                const EnginePaths& paths,
                                                const std::optional<config::Settings>& settings,
                                                std::chrono::seconds timeout);

// Closes the engine's standard input, gives it 3 seconds to end (checked every 25 ms),
// then kills it, whoever else uses it. The exit status, or nothing when it cannot be had.
// For an engine that must go: one that failed its start.
std::optional<platform::ExitStatus> stop_engine(EngineProcess& process);

// What a starter does when it is done with its engine (`port` is the engine's), after its
// own use has ended. When other processes still hold uses and the engine is still the one
// settings.json names and answers its health check, it only closes the engine's standard
// input and leaves it to them, neither waiting for it nor killing it: the engine ends by
// itself after the last of them (its process is reaped on a thread of its own). Otherwise
// it stops the engine like stop_engine, except that an engine that someone adopted during
// the 3 seconds of grace is left to them too. The exit status when the engine ended here.
std::optional<platform::ExitStatus> release_engine(EngineProcess& process, uint16_t port);

}  // namespace vorel::engine
