// JSON-RPC errors as the MCP server answers them.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace vorel::engine_program {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// The five codes above are fixed by JSON-RPC 2.0; this one lies in its range for server errors,
// -32000 to -32099.
inline constexpr int kResourceNotFound = -32002;

struct RpcError {
  int code;
  std::string message;
  // Empty by default, so code and message alone make an error.
  std::optional<Json> data = std::nullopt;
};

}  // namespace vorel::engine_program
