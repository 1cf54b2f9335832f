// The MCP tools render_design and export_design: pictures of stored designs for the AI app,
// drawn by the engine's renderer (render/renderer.h).
#pragma once

#include <optional>
#include <string>

#include "mcp/tool_set.h"
#include "render/renderer.h"

namespace vorel::engine_program {

class RenderTools : public ToolSet {
 public:
  explicit RenderTools(const DesignRenderer& renderer) : renderer_(renderer) {}

  Json descriptions() const override;
  std::optional<Json> call(const std::string& name, const Json& arguments) override;

 private:
  const DesignRenderer& renderer_;
};

}  // namespace vorel::engine_program
