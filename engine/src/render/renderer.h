// Pictures of stored designs, as SVG text and as PNG pictures: what the routes serve and the
// MCP tools show. Asset images come from the assets folder as it is set when the picture is
// made (design_images.h).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// What a picture width out of kMinPngWidth..kMaxPngWidth is answered with.
std::string png_width_rule();

class DesignRenderer {
 public:
  DesignRenderer(DesignStore& store, std::filesystem::path data_dir)
      : store_(store), data_dir_(std::move(data_dir)) {}

  std::expected<std::string, RenderError> svg(std::string_view id) const;

  // The design drawn `width` pixels wide (16 to 4096). Without a width: `preferred`, or the
  // design's own width if it is narrower, lowered as far as the picture limits need.
  std::expected<DesignPicture, RenderError> png(std::string_view id, std::optional<int> width,
                                                int preferred = 4096) const;

 private:
  DesignStore& store_;
  std::filesystem::path data_dir_;
};

}  // namespace vorel::engine_program
