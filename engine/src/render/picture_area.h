// The part of a design that a picture shows when it is asked for some elements alone or for
// a region of the design's plane.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "common/json.h"
#include "render/design_svg.h"

namespace vorel::engine_program {

struct PictureArea {
  Json design;    // the design with only the elements shown, in their order
  DrawView view;  // what the picture shows of it
};

// The box an element covers as drawn, in design units: its box turned by its rotation about
// its centre, with half its stroke outside the box (a line: its length with round caps, its
// stroke's width across). `element` is in its stored form (design_elements.h).
DrawView element_bounds(const Json& element);

// The design (as the store returns it) with only the elements of `ids`, and the box that
// holds all of them as drawn, without the background: everything around them is left
// transparent. The box is at least one unit on each side. An id that names no element of
// the design is an error that names it. A group named stands for everything inside it, and
// a member drawn keeps what its groups pass to it (hidden, opacity).
std::expected<PictureArea, std::string> elements_area(const Json& design, std::span<const std::string> ids);

}  // namespace vorel::engine_program
