// The MCP tools: the design store (designs and their elements), and photo search through the
// desktop shell.
#pragma once

#include <optional>
#include <string>

#include "designs/designs.h"
#include "mcp/tool_set.h"
#include "shell_client/photo_search.h"

namespace vorel::engine_program {

class DesignTools : public ToolSet {
 public:
  DesignTools(DesignStore& store, const PhotoSearch& photos) : store_(store), photos_(photos) {}

  Json descriptions() const override;
  std::optional<Json> call(const std::string& name, const Json& arguments) override;

 private:
  std::optional<Json> call_element_tool(const std::string& name, const Json& arguments);
  std::optional<Json> call_photo_tool(const Json& arguments) const;

  DesignStore& store_;
  const PhotoSearch& photos_;
};

}  // namespace vorel::engine_program
