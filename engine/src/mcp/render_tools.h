// Pictures of stored designs: the routes
//   GET /api/designs/<id>/render.svg
//   GET /api/designs/<id>/render.png?width=N[&download=1]
// and the MCP tools render_design and export_design. Asset images come from the assets
// folder as it is set when the picture is made (design_images.h).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "designs/designs.h"

namespace vorel::engine_program {

struct RenderError {
  int status;  // the HTTP status that answers it
  std::string message;
};

struct DesignPicture {
  std::string png;
  int width = 0, height = 0;  // of the picture
  Json design;                // the design as it was drawn
};

class DesignRenderer {
 public:
  DesignRenderer(DesignStore& store, std::filesystem::path data_dir)
      : store_(store), data_dir_(std::move(data_dir)) {}

  std::expected<std::string, RenderError> svg(std::string_view id) const;

  // The design drawn `width` pixels wide (16 to 4096). Without a width: `preferred`, or the
  // design's own width if it is narrower, lowered as far as the picture limits need.
  std::expected<DesignPicture, RenderError> png(std::string_view id, std::optional<int> width,
                                                int preferred = 4096) const;

  // The tool descriptions of render_design and export_design, and their calls: a tools/call
  // result, or nothing for another tool's name.
  Json tool_descriptions() const;
  std::optional<Json> call_tool(const std::string& name, const Json& arguments) const;

 private:
  DesignStore& store_;
  std::filesystem::path data_dir_;
};

void install_render_routes(httplib::Server& server, const DesignRenderer& renderer);

// "attachment" with the design's name as the file name: an ASCII form for every client
// (other characters as "_"), and the whole name in RFC 5987 form for those that read it.
std::string attachment_header(std::string_view name, std::string_view extension);

}  // namespace vorel::engine_program
