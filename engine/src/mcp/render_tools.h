// The MCP tools render_design and export_design: pictures of stored designs for the AI app,
// drawn by the engine's renderer (render/renderer.h).
#pragma once

#include <optional>
#include <string>

#include "render/renderer.h"

namespace vorel::engine_program {

class RenderTools {
 public:
  explicit RenderTools(const DesignRenderer& renderer) : renderer_(renderer) {}

  // The tool descriptions of tools/list, each with its input schema.
  Json descriptions() const;

  // A tools/call result, or nothing for another tool's name.
  std::optional<Json> call(const std::string& name, const Json& arguments) const;

 private:
  const DesignRenderer& renderer_;
};

}  // namespace vorel::engine_program
