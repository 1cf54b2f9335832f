// The MCP tools over the design store.
#pragma once

#include <optional>
#include <string>

#include "designs.h"

namespace vorel::engine_program {

class DesignTools {
 public:
  explicit DesignTools(DesignStore& store) : store_(store) {}

  // The tool descriptions of tools/list, each with its input schema.
  Json descriptions() const;

  // A tools/call result ({content, structuredContent?, isError}); nothing when no tool has
  // that name. A failing tool answers a result with isError true and the reason as text.
  std::optional<Json> call(const std::string& name, const Json& arguments);

 private:
  DesignStore& store_;
};

}  // namespace vorel::engine_program
