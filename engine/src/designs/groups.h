// Groups in a design's list of elements. An element belongs to the group that its `parent`
// names; a group may belong to another, at most kMaxGroupDepth deep. The list keeps its
// elements flat (drawing order is list order), so a group is only a name for its members.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/json.h"

namespace vorel::engine_program {

// How many groups an element may sit inside, one in another.
inline constexpr std::size_t kMaxGroupDepth = 100;

// Why `elements` (stored elements) do not make groups, in words naming the element; nothing
// when they do: every parent is the id of a group in the list, no group is inside itself,
// and none is more than kMaxGroupDepth deep.
std::optional<std::string> group_error(const Json& elements);

// For a file written by hand or by a damaged copy: whatever group_error would refuse is
// mended by taking the parent off the elements whose own link breaks a rule (a parent that
// is no group, the link that closes a loop, the link that passes the depth limit), so they
// stand alone, everything below them stays in its groups, and nothing is lost. Answers how
// many were mended.
std::size_t lift_broken_members(Json& elements);

// The ids of the elements inside the group `id`, at any depth (not `id` itself).
std::unordered_set<std::string> group_members(const Json& elements, const std::string& id);

}  // namespace vorel::engine_program
