// Designs as MCP resources: each design is `vorel://design/<id>` (its JSON as stored) and
// `vorel://design/<id>/preview.png` (a picture of it, 1024 pixels wide at most). The list is
// paged, oldest first; the templates name both forms.
#pragma once

#include <expected>

#include "common/json.h"
#include "mcp/rpc.h"
#include "render/renderer.h"

namespace vorel::engine_program {

inline constexpr std::size_t kResourcePage = 50;

class DesignResources {
 public:
  DesignResources(const DesignStore& store, const DesignRenderer& renderer) : store_(store), renderer_(renderer) {}

  // resources/list {cursor?}: {"resources": [...], "nextCursor"?}.
  std::expected<Json, RpcError> list(const Json& params) const;
  // resources/templates/list.
  Json templates() const;
  // resources/read {uri}: {"contents": [{uri, mimeType, text | blob}]}; a URI of no design
  // answers kResourceNotFound.
  std::expected<Json, RpcError> read(const Json& params) const;

 private:
  const DesignStore& store_;
  const DesignRenderer& renderer_;
};

}  // namespace vorel::engine_program
