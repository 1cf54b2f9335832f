/*
 * Works out which part of a design to draw when only some elements are asked for: a cut-down copy
 * of the design, and the box that holds what is drawn. The ids are first widened with the members
 * of named groups, then one pass over the elements both fills the copy and grows the box from each
 * element's bounds. Errors about ids are raised only after that pass, and the finished box is
 * widened last where it is too thin.
 */
#include "render/picture_area.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "designs/groups.h"
#include "json/read.h"

namespace vorel::engine_program {

// The turned box keeps its centre, so only its half sides are worked out anew: a 100 x 20 box
// turned by 90 degrees becomes 20 x 100 around the same point.
DrawView element_bounds(const Json& element) {
  const double x = element["x"].get<double>(), y = element["y"].get<double>();
  double width = element["width"].get<double>(), height = element["height"].get<double>();
  const double stroke = element["stroke"] != "none" ? element["strokeWidth"].get<double>() : 0;
  const double centre_x = x + width / 2, centre_y = y + height / 2;
  if (element["type"] == "line") {
    // A line's stored height counts only towards its centre; across, it covers just its stroke.
    width += stroke;  // a round cap at each end
    height = stroke;
  } else if (element["type"] != "text" && element["type"] != "image") {
    // Half the stroke lies outside on each side, so a whole stroke is added per axis. Text and
    // images keep their plain box.
    width += stroke;
    height += stroke;
  }
  const double turn = element["rotation"].get<double>() * std::numbers::pi / 180;
  // Absolute values make the extents right for a turn in any quadrant, negative ones included.
  const double cos = std::abs(std::cos(turn)), sin = std::abs(std::sin(turn));
  const double half_width = (width * cos + height * sin) / 2, half_height = (width * sin + height * cos) / 2;
  return {centre_x - half_width, centre_y - half_height, 2 * half_width, 2 * half_height, false};
}

std::expected<PictureArea, std::string> elements_area(const Json& design, std::span<const std::string> ids) {
  const std::unordered_set<std::string> named(ids.begin(), ids.end());
  // A group named stands for its members; every group is kept (it draws nothing), so that a
  // member keeps its groups' hidden and opacity.
  std::unordered_set<std::string> wanted = named;
  // Members are added to `wanted` and not to `named`, which stays the list of what the caller
  // asked for.
  for (const Json& element : design["elements"])
    if (element["type"] == "group" && named.contains(element["id"].get<std::string>()))
      for (auto& member : group_members(design["elements"], element["id"].get<std::string>())) wanted.insert(member);
  // The elements are emptied in this copy only; the loop below still reads them from the caller's
  // design.
  PictureArea area{design, {}};
  Json& kept = area.design["elements"] = Json::array();
  // Inverted infinities let the first drawn element set all four sides without a special case.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  std::unordered_set<std::string> found;
  bool drawn = false;
  for (const Json& element : design["elements"]) {
    const auto& id = element["id"].get_ref<const std::string&>();
    const bool group = element["type"] == "group";
    if (!wanted.contains(id)) {
      // A group kept only for its members' sake is not entered in `found`, and adds nothing to the
      // box.
      if (group) kept.push_back(element);
      continue;
    }
    found.insert(id);
    kept.push_back(element);
    if (group) continue;
    drawn = true;
    const DrawView box = element_bounds(element);
    left = std::min(left, box.x);
    top = std::min(top, box.y);
    right = std::max(right, box.x + box.width);
    bottom = std::max(bottom, box.y + box.height);
  }
  // Checked in the order asked, so the first unknown id is the one reported, ahead of the
  // complaint that nothing is drawn.
  for (const auto& id : ids)
    if (!found.contains(id)) return std::unexpected("the design has no element " + json::quote(json::excerpt(id, 64)));
  // Also reached with no ids at all. Past this point the four sides are finite.
  if (!drawn) return std::unexpected("no element to draw was named (a group without members draws nothing)");
  // An element of no width or height (a line without a stroke) still makes a picture.
  auto at_least_one = [](double& low, double& high) {
    // A horizontal line at y = 50 without a stroke has top and bottom at 50, and gets 49.5 to
    // 50.5.
    if (high - low >= 1) return;
    const double middle = (low + high) / 2;
    low = middle - 0.5;
    high = middle + 0.5;
  };
  at_least_one(left, right);
  at_least_one(top, bottom);
  area.view = {left, top, right - left, bottom - top, false};
  return area;
}

}  // namespace vorel::engine_program
