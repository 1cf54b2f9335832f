// The engine port cell: the port of the engine that the page is served from. Written only
// by the event loop when an engine is replaced or swapped; read without locking by the
// browser's handlers, the page-message handler and the link opener.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorel::shell {

class EnginePortCell {
 public:
  explicit EnginePortCell(uint16_t port) : port_(port) {}
  uint16_t load() const { return port_.load(); }
  void store(uint16_t port) { port_.store(port); }
  // Stores the new port and returns the old one.
  uint16_t exchange(uint16_t port) { return port_.exchange(port); }

 private:
  std::atomic<uint16_t> port_;
};

}  // namespace vorel::shell
