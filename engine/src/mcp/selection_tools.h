// The MCP tool get_selection: what the person has selected in the editor's open views
// (designs/selections.h), with a short summary of each selected element, so that an AI app
// can act on "what I picked".
#pragma once

#include <optional>
#include <string>

#include "designs/designs.h"
#include "designs/selections.h"
#include "mcp/tool_set.h"

namespace vorel::engine_program {

class SelectionTools : public ToolSet {
 public:
  SelectionTools(const DesignStore& store, Selections& selections) : store_(store), selections_(selections) {}

  Json descriptions() const override;
  std::optional<Json> call(const std::string& name, const Json& arguments) override;

 private:
  const DesignStore& store_;
  Selections& selections_;
};

}  // namespace vorel::engine_program
