// What an SVG document declares that drawing it with librsvg would allocate, read from its
// markup before librsvg sees it: its own size, the surfaces of the drawing's size that its
// filters, masks and patterns take, and the images it holds as data: addresses (which
// librsvg decodes at their own size, whatever size they are shown at: an SVG of 16 KiB whose
// images declare 16384 x 16384 pixels takes gigabytes).
//
// The reading is conservative: a document whose costs cannot be bounded from its markup is
// refused, not guessed at. Refused are documents that declare entities (their expansion is
// what the markup would be), include other documents (XInclude), nest elements more than
// kMaxSvgDepth deep or hold more than kMaxSvgElements, name a data: address in a style, hold
// a number beyond kMaxSvgNumber in a sizing attribute (a blur of stdDeviation 1e6), or whose
// own size is not given in absolute units or by a viewBox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::engine_program {

inline constexpr int kMaxSvgDepth = 64;
inline constexpr std::size_t kMaxSvgElements = 20000;
inline constexpr double kMaxSvgNumber = 100000;

struct SvgScan {
  double width = 0, height = 0;  // the document's own size in pixels
  // Surfaces as large as the drawing that librsvg may hold beside the drawing itself: one for
  // each filter and each of its primitives (a primitive's result is kept while the filter
  // runs), mask and pattern.
  std::int64_t surfaces = 0;
  std::vector<std::string> images;  // the decoded bytes of each data: address it names
};

// Reads `text` with libxml2 without network, DTD loading or entity expansion; linear in its
// size. An error, in words, for a document that cannot be read or is refused (see above).
std::expected<SvgScan, std::string> scan_svg(std::string_view text);

}  // namespace vorel::engine_program
