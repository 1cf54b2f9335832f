#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorel::engine_program {

// Objects keep their keys in the order written: files we rewrite keep their layout.
using Json = nlohmann::ordered_json;

// Compact JSON text. Bytes that are not UTF-8 (a path from the system, say) become U+FFFD
// instead of failing the whole answer.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vorel::engine_program
