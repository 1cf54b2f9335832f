// The MCP tools: the design store (designs and their elements), and photo search through the
// desktop shell.
//
// Answers fit the AI apps that read them: compact JSON text with the same value as
// structuredContent, within kAnswerBudget bytes unless the caller's max_bytes asks for more
// (get_design pages a large design; a cut answer names how to go on). Every tool refuses
// arguments its schema does not name. Changes go through the store's change batches as
// client "mcp", so that open views of the design see them, and may carry the element
// versions the caller read, so that a change made meanwhile is never written over.
#pragma once

#include <optional>
#include <string>

#include "designs/designs.h"
#include "mcp/tool_set.h"
#include "shell_client/photo_search.h"

namespace vorel::engine_program {

class DesignTools : public ToolSet {
 public:
  DesignTools(DesignStore& store, const PhotoSearch& photos);

  Json descriptions() const override;
  std::optional<Json> call(const std::string& name, const Json& arguments) override;

 private:
  Json list_designs(const Json& arguments) const;
  Json get_design(const Json& arguments) const;
  Json call_element_tool(const std::string& name, const Json& arguments);
  Json apply_changes(const Json& arguments);
  Json search_photos(const Json& arguments) const;

  DesignStore& store_;
  const PhotoSearch& photos_;
  const Json descriptions_;
};

}  // namespace vorel::engine_program
