#include "bearer.h"

#include <string>

namespace vorel::engine_program {

bool bearer_matches(std::string_view header_value, std::string_view token) {
  const std::string expected = "Bearer " + std::string(token);
  // Walk the offered value in full, pairing each byte with the expected text taken round
  // and round, so a short or long guess costs the same as a right-length one.
  unsigned difference = header_value.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < header_value.size(); ++i) {
    difference |= static_cast<unsigned char>(header_value[i]) ^
                  static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return difference == 0;
}

}  // namespace vorel::engine_program
