// Getting an engine: adopting the one that settings.json names, or starting one under the
// engine lock, and stopping an engine that this process started.
//
// One engine serves every process of a data folder (the desktop shell and any number of
// MCP bridges). `engine.lock` in the data folder serialises, across processes, reading
// settings.json, adopting or starting, and writing settings.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/settings.h"
#include "engine/resources.h"
#include "platform/process.h"

namespace vorel::engine {

// A started engine process. Only its starter holds the write end of its standard input
// (child.stdin_pipe), so the engine sees end of file when the starter goes, however it goes.
// Its output pipes belong to the pump threads.
struct EngineProcess {
  platform::Child child;
};

// The engine a user holds: its port and token, and its process when this process started
// it. Move-only. Dropping an Engine that holds a process stops that process (stop_engine,
// up to about 3 seconds); an adopted engine is never stopped by its adopter. A moved-from
// Engine holds nothing.
class Engine {
 public:
  Engine(uint16_t port, std::string token, std::optional<EngineProcess> process = std::nullopt);
  Engine(Engine&& other) noexcept;
  // Stops the process this Engine held before taking the other's.
  Engine& operator=(Engine&& other) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The process when this process started the engine, else nullptr.
  EngineProcess* process() { return process_ ? &*process_ : nullptr; }
  const EngineProcess* process() const { return process_ ? &*process_ : nullptr; }

 private:
  void stop();

  uint16_t port_ = 0;
  std::string token_;
  std::optional<EngineProcess> process_;
};

inline constexpr std::chrono::seconds kEnsureTimeout{30};
inline constexpr std::chrono::seconds kRestartTimeout{20};

// Adopts the engine that settings.json names when it answers its health check, else starts
// one from the store's active components or the resources folder's copies (engine_paths of
// select_active with nothing admitted, kEnsureTimeout). Blocks for up to the start time-out
// plus the time another process holds the lock: never call it on the event loop.
std::expected<Engine, std::string> ensure_engine(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& resources_dir);

// Starts a new engine from `paths` under the lock without trying to adopt one
// (kRestartTimeout). For replacing an engine that was stopped.
std::expected<Engine, std::string> restart_engine(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& resources_dir,
                                                  const EnginePaths& paths);

// Starts an engine and waits up to `timeout` for its ready line, then records its port and
// token in settings.json. The port and token of `settings` are reused when that port is
// 1024 or more and free; the token alone otherwise. Call only with the engine lock held.
std::expected<Engine, std::string> spawn_engine(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& resources_dir,
                                                const EnginePaths& paths,
                                                const std::optional<config::Settings>& settings,
                                                std::chrono::seconds timeout);

// Closes the engine's standard input, gives it 3 seconds to end (checked every 25 ms),
// then kills it. The exit status, or nothing when it cannot be had.
std::optional<platform::ExitStatus> stop_engine(EngineProcess& process);

}  // namespace vorel::engine
