// The images of a design as data: addresses, for drawing it (design_svg.h): an image in the
// assets folder ("asset:<path>") is read from disk; an image of a site (https) is never
// fetched, and is drawn as a grey box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "render/design_svg.h"

namespace vorel::engine_program {

// A larger asset is not drawn: a design that shows it would be too large to draw anyway.
inline constexpr std::size_t kMaxAssetBytes = 32u << 20;
// Nor is a picture of more pixels: decoded, a small file can take gigabytes (a PNG of 48 KiB
// can hold 20000 x 20000 pixels).
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{64} << 20;

// "data:<type>;base64,<the bytes in base64>".
std::string data_address(std::string_view type, std::string_view bytes);

// The image source of the data folder's assets folder as it is set now: an "asset:" image
// that resolves inside the folder (assets.h), is a file of at most kMaxAssetBytes and an
// image by its bytes of at most kMaxImagePixels; nothing for any other source.
ImageSource asset_images(const std::filesystem::path& data_dir);

}  // namespace vorel::engine_program
