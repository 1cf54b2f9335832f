// What the keys of a design and of its elements may hold, their defaults, and the stored
// form of an element that the page, the renderer and the tools all read.
//
// An element is one of rect, ellipse, line, text, image and group. Its stored form has every
// key of its type, in this order: id, type, x, y, width, height, rotation, opacity, fill,
// stroke, strokeWidth, then radius (rect only), or font, lineHeight, letterSpacing and text
// (text only), or src, fit, crop, author?, link? (image only), then hidden, locked, name,
// parent? and version. Keys added later (radius, lineHeight, letterSpacing, fit, crop, hidden,
// locked, name) take their defaults when a file was written without them.
//
// hidden (default false): not drawn, but still listed among the layers. locked (default
// false): the page neither selects it on the canvas nor moves or resizes it there; the
// layers panel and the tools still change it. name (default ""): what the layers panel
// shows instead of the type.
//
// A group draws nothing itself: it gathers the elements whose parent is its id (groups.h).
// Its box is the box of its members in its own turned frame; the page keeps it so as it
// moves, turns and resizes them as one. Its hidden, locked and opacity pass to its members.
// parent (absent: the element is in no group) is stored only when set; "" clears it.
//
// An image's src is one of:
//   media:<sha-256 of the bytes in lower-case hex>.<png|jpg|gif|webp|svg>  a copy in the data
//       folder's media store (media_store.h), what the page and the tools place now;
//   asset:<path>   a file in the user's assets folder (assets.h), as older designs have it;
//   https://...    a picture on the web, drawn by the page only.
// fit (default "contain") fits the shown part of the image into the box whole ("contain") or
// fills the box with it, cut to the box ("cover"); either way centred and never stretched.
// crop (default the whole image) is the part shown: {"x","y","width","height"}, each a part
// of the image's width or height from 0 to 1.
// Every value in it has been checked here, colours included: values go into SVG.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vorel::engine_program {

inline constexpr std::size_t kMaxElements = 10000;     // per design
inline constexpr std::size_t kMaxTextBytes = 65536;    // of one text element
inline constexpr std::size_t kMaxNameBytes = 200;      // of a design's name, after trimming
inline constexpr int kMaxSide = 16384;                 // a design's width and height
inline constexpr double kMaxPlace = 100000;            // how far an element may sit from the origin, and how large it may be
inline constexpr std::size_t kMaxAuthorBytes = 200;    // of a photo's author
inline constexpr std::size_t kMaxElementNameBytes = 200;  // of an element's name: UTF-8, one line
// A rect's corner radius runs from 0 to kMaxPlace design pixels; it is drawn no larger than
// half the box's shorter side.
// A text's lines are lineHeight times its font size apart, and letterSpacing design pixels
// go after each character (negative: closer together).
inline constexpr double kMinLineHeight = 0.5, kMaxLineHeight = 5, kDefaultLineHeight = 1.2;
inline constexpr double kMinLetterSpacing = -100, kMaxLetterSpacing = 1000;
// Of a design's file as stored. A change, a copy or a new design that would make a file
// larger is refused and changes nothing (designs.h).
inline constexpr std::size_t kMaxDesignBytes = 64 * 1024 * 1024;

// "#rgb", "#rrggbb" or "#rrggbbaa" (hex digits in any case) in lower case; with
// `none_allowed` also "none". Nothing when the text is none of these.
std::optional<std::string> colour_of(std::string_view text, bool none_allowed);

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_element_id(std::string_view id);

// Whether `name` is a media store file name: 64 lower-case hex digits, ".", and one of png,
// jpg, gif, webp and svg.
bool is_media_name(std::string_view name);

// Whole numbers as JSON integers (540, not 540.0), others as they are.
Json number_json(double value);

// A new element as a caller gave it: every key checked against the rules of its type, the
// defaults filled in, version 1 (a version given is ignored: the engine counts). The id is
// kept when given and checked; without one the stored form has none and the caller adds it.
// The error names the key and the rule ("width must be a number from 0 to 100000").
std::expected<Json, std::string> new_element(const Json& given);

// A stored element with the keys of `set` changed: any key but id, type and version; a part
// of `font` is merged into the element's font. The version goes up by one.
std::expected<Json, std::string> updated_element(const Json& element, const Json& set);

// An element read from a design file: checked like a new one, its version kept (1 when it
// has none, as in files of designs that had only images and no versions).
std::expected<Json, std::string> stored_element(const Json& element);

// A design's own keys. A name is trimmed and holds 1 to 200 bytes; width and height are whole
// numbers from 1 to 16384; the background is a colour, never "none".
std::expected<std::string, std::string> design_name(const Json& value);
std::expected<int, std::string> design_side(const Json& value, std::string_view key);
std::expected<std::string, std::string> design_background(const Json& value);

// A design's guides: lines that the page snaps to, {"x": [...], "y": [...]}, each list of at
// most kMaxGuides places in design pixels (-kMaxPlace to kMaxPlace), kept in the order given.
// x holds the places of upright lines, y of level ones. A design without any has no_guides().
inline constexpr std::size_t kMaxGuides = 200;
std::expected<Json, std::string> design_guides(const Json& value);
Json no_guides();

}  // namespace vorel::engine_program
