// A data folder and a resources folder whose `vorel-engine` is the fake engine of
// tests/programs, set to one of its behaviours.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine/resources.h"
#include "test_support.h"

namespace vorel::test {

class EngineFolders {
 public:
  explicit EngineFolders(const std::string& mode) {
    std::filesystem::create_directories(resources);
    install_engine();
    set_mode(mode);
  }

  // The mode word, optionally followed by a delay in milliseconds before the ready line.
  void set_mode(const std::string& mode) { write_text(resources / "fake_engine.mode", mode + "\n"); }
  void install_engine() {
    std::filesystem::copy_file(test_program("fake_engine"), engine_paths().engine_exe,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void remove_engine() { std::filesystem::remove(engine_paths().engine_exe); }
  vorel::engine::EnginePaths engine_paths() const { return vorel::engine::engine_paths(resources); }

  // The process ids of every engine started for this data folder, in order.
  std::vector<long> starts() const {
    std::ifstream in(data / "fake_engine.starts");
    std::vector<long> pids;
    for (long pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  // What the last engine started was given: its variables, working folder, descriptors.
  std::map<std::string, std::string> engine_environment() const {
    std::ifstream in(data / "fake_engine.env");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  TempDir temp;
  std::filesystem::path data = temp / "data";
  std::filesystem::path resources = temp / "resources";
};

// Whether a process with this id still exists (reaped processes do not).
inline bool process_exists(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Polls `condition` until it holds or `limit` has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vorel::test
