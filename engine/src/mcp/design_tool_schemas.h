// The tools/list entries of the design tools: name, title, description, inputSchema,
// outputSchema and annotations.
//
// The schemas are written for every AI app and model provider at once: enums are strings
// (or integers with a range), every property has a description, and every limit held in a
// keyword (minimum, maximum, minLength, maxLength, minItems, maxItems, default, pattern) is
// said in that description too, since some apps strip those keywords before the model sees
// them. The limits come from the rules the engine applies (design_elements.h, design_ops.h),
// so the words cannot drift from what is checked.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace vorel::engine_program {

// What an answer may be asked to hold at most (max_bytes) and what it holds by default.
inline constexpr std::size_t kMinAnswerBytes = 8192;
inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;  // more than the largest element's JSON

inline constexpr std::size_t kSummaryElements = 100;     // elements a default get_design shows
inline constexpr std::size_t kMaxElementIdsAsked = 100;  // element_ids of one get_design
inline constexpr std::size_t kDefaultDesignsListed = 100;
inline constexpr std::size_t kMaxDesignsListed = 1000;

// The keys get_design's `fields` may name, in the order of a stored element.
inline constexpr const char* kElementKeys[] = {"id",   "type",   "x",    "y",    "width",  "height",
                                               "rotation", "opacity", "fill", "stroke", "strokeWidth", "radius",
                                               "font", "lineHeight", "letterSpacing", "text", "src",    "fit", "crop", "author", "link", "hidden",
                                               "locked", "name", "parent", "version"};
// The keys of the default get_design: what an element is and where.
inline constexpr const char* kBoxKeys[] = {"id", "type", "x", "y", "width", "height", "version"};

// Every design tool's entry, in the order tools/list shows them.
Json design_tool_descriptions();

}  // namespace vorel::engine_program
