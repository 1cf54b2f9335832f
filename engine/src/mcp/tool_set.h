// One group of MCP tools, as the MCP server (mcp.h) lists and calls them.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace vorel::engine_program {

class ToolSet {
 public:
  virtual ~ToolSet() = default;

  // The tool descriptions of tools/list: name, title, description, inputSchema,
  // outputSchema where the result is structured, and annotations.
  virtual Json descriptions() const = 0;

  // A tools/call result ({content, structuredContent?, isError}, tool_results.h); nothing
  // when no tool of this set has that name. A failing tool answers a result with isError
  // true and the reason as text.
  virtual std::optional<Json> call(const std::string& name, const Json& arguments) = 0;
};

}  // namespace vorel::engine_program
