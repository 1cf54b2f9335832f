// Change batches: the one way a design changes, whoever asks (a view in the page, the Photos
// panel, an AI app through the MCP tools). A batch is a list of ops applied in order, all or
// nothing, and counts as one change of the design: its version goes up by one.
//
// Ops:
//   {"op":"add","element":{...},"index"?:n}   n in 0..count (default: on top)
//   {"op":"update","id":"...","set":{...},"version"?:v}  any element key but id, type and version
//   {"op":"remove","id":"...","version"?:v}              a group goes with everything inside it
//   {"op":"move","id":"...","index":n,"version"?:v}      n clamped to 0..count-1
//   {"op":"design","set":{"name"?,"width"?,"height"?,"background"?,"guides"?}}
//
// A batch that would leave groups broken (groups.h: a parent that is no group, a group inside
// itself, groups too deep) is refused whole.
//
// `version` on an update, remove or move is the element's version as the caller last read
// it: when the element has another version at the start of the batch, someone changed it
// since, and the whole batch is refused (Conflict) rather than writing over that change.
// Without it the op applies to the element as it is now (the page's own batches).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "common/json.h"

namespace vorel::engine_program {

struct DesignError {
  enum class Kind {
    BadId,     // not a design id
    Invalid,   // a request that breaks a rule
    NotFound,  // no such design, or no such element in it
    Full,      // the design would hold more elements than it may
    Conflict,  // an element id that the design already has, or an element changed since it was read
    Newer,     // the file was saved by a newer version of Vorel
    Corrupt,   // the file is not a design this version can read
    Busy,      // too many live views are open
    TooLarge,  // the design's file would be larger than kMaxDesignBytes
    Failed,    // the disk failed us
  };
  Kind kind;
  std::string message;
};

// The HTTP status that answers the error: 400, 404, 409, 413, 422, 503 or 500.
int http_status(const DesignError& error);

inline constexpr std::size_t kMaxOpsPerBatch = 1000;
inline constexpr std::size_t kMaxClientBytes = 64;

struct ChangeBatch {
  std::string client;  // who asks: a view's id, "mcp", "photos"; echoed in the change event
  Json ops;            // 1 to 1000 ops, each of a known kind holding only its keys, of their types
};

// Reads {"client": "...", "ops": [...]} and checks the shape of every op; the values of
// elements and design keys are checked when the batch is applied.
std::expected<ChangeBatch, std::string> parse_change_batch(const Json& body);

struct AppliedChange {
  // {"version": n, "elements": [every added or updated element as stored, in the order first touched]}
  Json answer;
  // {"version", "client", "design": {name, width, height, background, guides},
  //  "upserted": [{"index", "element"}], "removed": [ids], "order"?: [ids]}; order only when
  // the list of ids changed.
  Json event;
};

// The fewest bytes the batch adds to any design's file: the texts of the elements it adds,
// when none of its ops can take anything away (it only adds and moves); else 0.
std::size_t least_bytes_added(const ChangeBatch& batch);

// Applies the batch to `design` (a design as the store reads it). On an error `design` is as
// it was. An element added without an id gets "e-" and 12 hex digits. An error of one op of
// several names it ("ops[2]: ..."); a missing element reads `no element "x"`.
std::expected<AppliedChange, DesignError> apply_change_batch(Json& design, const ChangeBatch& batch);

}  // namespace vorel::engine_program
