// SHA-256 as the update code writes and compares it: 64 lower-case hexadecimal digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorel::ota::fetch {

// Incremental SHA-256, for data that arrives or is read in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything given so far; the object is then spent.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);

// Equal length and equal digits, ignoring ASCII case: a manifest may write either case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace vorel::ota::fetch
