// A test of the real engine: started in a data folder of a temporary home, spoken to as its
// own user (the token) over the page's API and MCP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "engine_process.h"
#include "test_support.h"

namespace vorel::test {

inline const std::string kEngineToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> env = {{"PORT", "0"},
                                              {"VOREL_DATA", data_.string()},
                                              {"VOREL_MCP_TOKEN", kEngineToken},
                                              {"VOREL_APP_VERSION", "9.8.7"}};
    for (const auto& [name, value] : more) env[name] = value;
    engine_.emplace(env);
    port_ = engine_->ready_port();
  }

  // Every request carries the token unless it names an Authorization of its own.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    c.set_bearer_token_auth(kEngineToken);
    return c;
  }

  TempDir dir_;
  std::filesystem::path data_ = dir_ / "data";
  std::optional<EngineProcess> engine_;
  std::uint16_t port_ = 0;
};

// Polls `condition` until it holds or `limit` has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vorel::test
