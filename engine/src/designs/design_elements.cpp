/*
 * Turns the JSON describing a design element into a checked, complete form, or into a sentence
 * naming the rule it breaks; smaller functions do the same for a design's name, sides, background
 * and guides. new_element, stored_element and updated_element end in checked_element and differ in
 * the version they hand it: 1, none (the element's own counts), or the old one plus 1.
 * checked_element settles the type, refuses keys that do not fit it, then builds a fresh object
 * key by key with defaults filled in. The first error ends the check. No state is kept between
 * calls, and the caller's JSON is left as it was.
 */
#include "designs/design_elements.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "designs/outside_text.h"
#include "json/read.h"
#include "platform/utf8.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

constexpr double kMaxStrokeWidth = 1000;
// Bytes and characters are the same count here, since is_font_family lets nothing but ASCII
// through.
constexpr std::size_t kMaxFamilyBytes = 100;

enum class Type { Rect, Ellipse, Line, Text, Image, Group };

// The spelling is matched exactly, so "Rect" is no type. checked_element also writes the type into
// its result from this table.
constexpr std::array<std::pair<std::string_view, Type>, 6> kTypes = {{{"rect", Type::Rect},
                                                                      {"ellipse", Type::Ellipse},
                                                                      {"line", Type::Line},
                                                                      {"text", Type::Text},
                                                                      {"image", Type::Image},
                                                                      {"group", Type::Group}}};
// Kept by hand for the error messages: a type added to kTypes has to be added here too.
constexpr std::string_view kTypeList = "rect, ellipse, line, text, image or group";

// Keys that any type may carry; "version" is let through separately in checked_element. The array
// size must match the list: a larger one pads it with empty names, and the key "" would then be
// accepted.
constexpr std::array<std::string_view, 15> kCommonKeys = {
    "id",          "type",   "x",      "y",    "width", "height", "rotation", "opacity",
    "fill",        "stroke", "strokeWidth", "hidden", "locked", "name",   "parent"};
constexpr std::array<std::string_view, 1> kRectKeys = {"radius"};
constexpr std::array<std::string_view, 4> kTextKeys = {"font", "lineHeight", "letterSpacing", "text"};
constexpr std::array<std::string_view, 5> kImageKeys = {"src", "fit", "crop", "author", "link"};

// Crops narrower than this part of the image are refused: nothing would be left to see.
constexpr double kMinCropPart = 0.001;

template <typename Keys>
bool holds(const Keys& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string quote_excerpt(std::string_view text) { return json::quote(json::excerpt(text)); }

// Bounds go through number_json so that whole ones read "1 to 2000" and not "1.0 to 2000.0".
std::string range_text(double low, double high) {
  return number_json(low).dump() + " to " + number_json(high).dump();
}

// A number of `object[key]` from `low` to `high`, or `fallback` when the key is absent.
std::expected<double, std::string> number_in(const Json& object, std::string_view key, double low, double high,
                                             double fallback, std::string_view label = {}) {
  // The fallback is returned without a range check, which image_crop uses to tell a missing key
  // from a given one. A key that is present with null is not absent: it fails as a non-number.
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  const std::string name(label.empty() ? key : label);
  // The type test has to come first, because get<double>() throws on a string or an object.
  if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() < low ||
      found->get<double>() > high)
    return std::unexpected(name + " must be a number from " + range_text(low, high));
  return found->get<double>();
}

std::expected<std::string, std::string> colour_key(const Json& object, std::string_view key, bool none_allowed,
                                                   std::string_view fallback) {
  // A given colour comes back in the lower-case form of colour_of; the fallback comes back as it
  // is, so callers pass one already in that form.
  auto found = object.find(key);
  if (found == object.end()) return std::string(fallback);
  std::optional<std::string> colour;
  if (found->is_string()) colour = colour_of(found->get_ref<const std::string&>(), none_allowed);
  if (!colour)
    return std::unexpected(std::string(key) + " must be a colour (#rgb, #rrggbb or #rrggbbaa)" +
                           (none_allowed ? " or \"none\"" : ""));
  return *colour;
}

// Text as it may stand in a text element: lines split by LF, tabs allowed, no other control
// character (C0, DEL, C1) and no U+FFFE or U+FFFF, which an SVG document cannot hold.
bool is_element_text(std::string_view text) {
  // The byte tests below rest on this check: in valid UTF-8, 0xc2 can only start a two-byte
  // character and 0xef only a three-byte one. U+0085 (C2 85) is refused while U+00A0 (C2 A0)
  // passes; U+FFFE (EF BF BE) is refused while U+FFFD (EF BF BD) passes.
  if (!platform::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) return false;
    auto next = [&](std::size_t n) { return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0; };
    if (byte == 0xc2 && next(1) < 0xa0) return false;                                    // U+0080..U+009F
    if (byte == 0xef && next(1) == 0xbf && (next(2) == 0xbe || next(2) == 0xbf)) return false;  // U+FFFE, U+FFFF
  }
  return true;
}

// A layer's name: one line, so the layers panel shows it whole.
bool is_element_name(std::string_view name) {
  return name.size() <= kMaxElementNameBytes && is_element_text(name) && name.find_first_of("\n\t") == name.npos;
}

// An absent flag counts as false. Nothing is converted: 0, "true" and null are errors.
std::expected<bool, std::string> flag_key(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return false;
  if (!found->is_boolean()) return std::unexpected(std::string(key) + " must be true or false");
  return found->get<bool>();
}

// Commas and quotes are not in the set, so the value names a single family and cannot be a list of
// fallbacks.
bool is_font_family(std::string_view family) {
  if (family.empty() || family.size() > kMaxFamilyBytes) return false;
  return std::all_of(family.begin(), family.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '-';
  });
}

// Besides giving the defaults, this object is the list of keys font_of accepts. A key added here
// is accepted from callers at once, so its value needs a check in font_of as well.
Json default_font() {
  return {{"family", "sans-serif"}, {"size", 48}, {"weight", 400}, {"style", "normal"}, {"align", "left"}};
}

// A whole font from a given part of one: the rest from `base`.
std::expected<Json, std::string> font_of(const Json& given, const Json& base) {
  if (!given.is_object()) return std::unexpected("font must be an object of family, size, weight, style and align");
  for (const auto& [key, value] : given.items()) {
    if (!base.contains(key)) return std::unexpected("font has no key " + quote_excerpt(key));
  }
  // The given parts are laid over a copy of the base and the whole is then checked. Since the base
  // has all five keys, the lookups below find each of them, and the 48 handed to number_in is not
  // reached.
  Json font = base;
  for (const auto& [key, value] : given.items()) font[key] = value;
  if (!font["family"].is_string() || !is_font_family(font["family"].get_ref<const std::string&>()))
    return std::unexpected("font.family must be 1 to 100 characters of A-Z, a-z, 0-9, space, _ and -");
  auto size = number_in(font, "size", 1, 2000, 48, "font.size");
  if (!size) return std::unexpected(size.error());
  font["size"] = number_json(*size);
  // A reference into `font`, valid because nothing adds a key while it is in use: ordered_json
  // keeps its members in a vector, and an insertion could move them.
  const Json& weight = font["weight"];
  if (!weight.is_number() || !std::isfinite(weight.get<double>()) || weight.get<double>() < 100 ||
      weight.get<double>() > 900 || std::fmod(weight.get<double>(), 100) != 0)
    return std::unexpected("font.weight must be one of 100, 200, ... 900");
  font["weight"] = number_json(weight.get<double>());
  // Comparing JSON with a string is false for any other type, so a number or null ends in this
  // error without a type test of its own.
  if (font["style"] != "normal" && font["style"] != "italic")
    return std::unexpected("font.style must be \"normal\" or \"italic\"");
  if (font["align"] != "left" && font["align"] != "center" && font["align"] != "right")
    return std::unexpected("font.align must be \"left\", \"center\" or \"right\"");
  return font;
}

// Accepts three forms, tried in turn, and returns the text unchanged. A media name is judged by
// its shape alone; no file is looked up for it. Both prefixes are 6 characters long, hence the
// substr(6).
std::expected<std::string, std::string> image_src(const Json& element) {
  auto found = element.find("src");
  const std::string rule =
      "src must be media:<sha-256 in hex>.<png, jpg, gif, webp or svg> of the data folder's media store, an https "
      "address or asset:<path of an image in the assets folder>";
  if (found == element.end()) return std::unexpected("src is missing: " + rule);
  if (!found->is_string()) return std::unexpected(rule);
  const auto& src = found->get_ref<const std::string&>();
  if (src.starts_with("media:") && is_media_name(std::string_view(src).substr(6))) return src;
  if (is_https_address(src)) return src;
  if (src.starts_with("asset:") && is_asset_path(std::string_view(src).substr(6))) return src;
  return std::unexpected(rule);
}

std::expected<std::string, std::string> image_fit(const Json& element) {
  auto found = element.find("fit");
  if (found == element.end()) return std::string("contain");
  if (*found != "contain" && *found != "cover") return std::unexpected("fit must be \"contain\" or \"cover\"");
  return found->get<std::string>();
}

// The part of the image shown: x, y, width and height as parts of its width and height.
std::expected<Json, std::string> image_crop(const Json& element) {
  auto found = element.find("crop");
  // A missing crop means the whole image, and it is written out in full so that readers of the
  // element need no default.
  const Json whole = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
  if (found == element.end()) return whole;
  const std::string rule =
      "crop must be an object of x, y, width and height, parts of the image from 0 to 1 (x + width and y + height "
      "at most 1, width and height at least " + number_json(kMinCropPart).dump() + ")";
  // Exactly four keys, together with the loop below finding each of the four names, leaves no room
  // for an unknown one.
  if (!found->is_object() || found->size() != 4) return std::unexpected(rule);
  Json crop = Json::object();
  for (const char* key : {"x", "y", "width", "height"}) {
    // A missing key yields -1, which no given value can be, as the range starts at 0. All failures
    // share one message, so number_in's own is dropped.
    auto value = number_in(*found, key, 0, 1, -1);
    if (!value || *value < 0) return std::unexpected(rule);
    crop[key] = number_json(*value);
  }
  const double x = crop["x"], y = crop["y"], width = crop["width"], height = crop["height"];
  constexpr double kSlack = 1e-9;  // sums of parts read back from text
  // An x of 0.3333333334 with a width of 0.6666666667 adds up to 1.0000000001 and passes; 0.5 with
  // 0.51 does not. The values are stored as given, so code using a crop may meet a sum that is
  // over 1 by up to the slack.
  if (width < kMinCropPart || height < kMinCropPart || x + width > 1 + kSlack || y + height > 1 + kSlack)
    return std::unexpected(rule);
  return crop;
}

// The checked, complete element of `given`, with `version` (nothing: the given one, else 1).
std::expected<Json, std::string> checked_element(const Json& given, std::optional<long long> version) {
  if (!given.is_object()) return std::unexpected("an element must be a JSON object");
  auto type_key = given.find("type");
  if (type_key == given.end()) return std::unexpected("type is missing: " + std::string(kTypeList));
  auto type_at = std::find_if(kTypes.begin(), kTypes.end(),
                              [&](const auto& entry) { return type_key->is_string() && *type_key == entry.first; });
  if (type_at == kTypes.end()) return std::unexpected("type must be " + std::string(kTypeList));
  const Type type = type_at->second;

  // Keys are checked before values, because the result is built anew and a misspelled key would
  // otherwise vanish silently. The first three tests accept; the next three tell a key of another
  // type from an unknown one, so "radius" on a text answers that it applies only to rect elements.
  for (const auto& [key, value] : given.items()) {
    if (holds(kCommonKeys, key) || key == "version") continue;
    if (holds(kRectKeys, key) && type == Type::Rect) continue;
    if (holds(kTextKeys, key) && type == Type::Text) continue;
    if (holds(kImageKeys, key) && type == Type::Image) continue;
    if (holds(kRectKeys, key)) return std::unexpected(key + " applies only to rect elements");
    if (holds(kTextKeys, key)) return std::unexpected(key + " applies only to text elements");
    if (holds(kImageKeys, key)) return std::unexpected(key + " applies only to image elements");
    return std::unexpected("unknown key " + quote_excerpt(key));
  }

  // Keys are added in a fixed order whatever the order given. Of those the type can have, just id,
  // author, link and parent may be absent from the result.
  Json element = Json::object();
  // A missing id is no error here: the result then has none, and giving it one is left to the
  // caller.
  if (auto id = given.find("id"); id != given.end()) {
    if (!id->is_string() || !is_valid_element_id(id->get_ref<const std::string&>()))
      return std::unexpected("id must be 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
    element["id"] = *id;
  }
  element["type"] = type_at->first;
  struct Number {
    const char* key;
    double low, high, fallback;
  };
  const bool is_line = type == Type::Line;
  // Width and height may be 0 but not negative; x and y may be either side of 0.
  for (const auto& rule : {Number{"x", -kMaxPlace, kMaxPlace, 0}, Number{"y", -kMaxPlace, kMaxPlace, 0},
                           Number{"width", 0, kMaxPlace, 100}, Number{"height", 0, kMaxPlace, 100}}) {
    auto value = number_in(given, rule.key, rule.low, rule.high, rule.fallback);
    if (!value) return std::unexpected(value.error());
    element[rule.key] = number_json(*value);
  }
  // The infinite bounds leave just the finiteness test in number_in. Its message is replaced
  // because JSON has no infinity and the range would read "null to null".
  auto rotation = number_in(given, "rotation", -HUGE_VAL, HUGE_VAL, 0);
  if (!rotation) return std::unexpected("rotation must be a finite number of degrees");
  // Brings the angle into 0 up to but not including 360. fmod keeps the sign: 725 gives 5, and -90
  // stays -90 until 360 is added, which makes 270.
  double degrees = std::fmod(*rotation, 360.0);
  if (degrees < 0) degrees += 360;
  if (degrees >= 360) degrees = 0;  // a tiny negative angle rounds up to 360
  element["rotation"] = number_json(degrees + 0.0);  // + 0.0: no -0 in the file
  auto opacity = number_in(given, "opacity", 0, 1, 1);
  if (!opacity) return std::unexpected(opacity.error());
  element["opacity"] = number_json(*opacity);

  // Lines, images and groups get no fill. A line is therefore given a stroke colour and a width of
  // 4 below, or it would have nothing to draw with by default.
  const char* default_fill = type == Type::Rect || type == Type::Ellipse ? "#4f7cff"
                             : type == Type::Text                       ? "#111111"
                                                                        : "none";
  auto fill = colour_key(given, "fill", true, default_fill);
  if (!fill) return std::unexpected(fill.error());
  element["fill"] = *fill;
  auto stroke = colour_key(given, "stroke", true, is_line ? "#111111" : "none");
  if (!stroke) return std::unexpected(stroke.error());
  element["stroke"] = *stroke;
  // The default depends on the type and not on the stroke: a rect given a stroke colour but no
  // strokeWidth is stored with width 0.
  auto stroke_width = number_in(given, "strokeWidth", 0, kMaxStrokeWidth, is_line ? 4 : 0);
  if (!stroke_width) return std::unexpected(stroke_width.error());
  element["strokeWidth"] = number_json(*stroke_width);

  if (type == Type::Rect) {
    auto radius = number_in(given, "radius", 0, kMaxPlace, 0);
    if (!radius) return std::unexpected(radius.error());
    element["radius"] = number_json(*radius);
  }
  if (type == Type::Text) {
    // A part of a font is enough: {"size": 20} keeps the default family, weight, style and align.
    // The contains test is needed because operator[] on a const object must not be used with a
    // missing key.
    auto font = font_of(given.contains("font") ? given["font"] : Json::object(), default_font());
    if (!font) return std::unexpected(font.error());
    element["font"] = std::move(*font);
    auto line_height = number_in(given, "lineHeight", kMinLineHeight, kMaxLineHeight, kDefaultLineHeight);
    if (!line_height) return std::unexpected(line_height.error());
    element["lineHeight"] = number_json(*line_height);
    auto spacing = number_in(given, "letterSpacing", kMinLetterSpacing, kMaxLetterSpacing, 0);
    if (!spacing) return std::unexpected(spacing.error());
    element["letterSpacing"] = number_json(*spacing);
    // A text element without a "text" key is accepted and holds the empty string.
    std::string text;
    if (auto found = given.find("text"); found != given.end()) {
      if (!found->is_string()) return std::unexpected("text must be a string");
      text = found->get<std::string>();
    }
    // The limit counts bytes, so text outside ASCII reaches it with fewer characters. Testing it
    // first spares the character scan on an oversized text.
    if (text.size() > kMaxTextBytes)
      return std::unexpected("text must hold at most " + std::to_string(kMaxTextBytes) + " bytes");
    if (!is_element_text(text))
      return std::unexpected("text must be UTF-8 without control characters other than line feeds and tabs");
    element["text"] = std::move(text);
  }
  if (type == Type::Image) {
    // The one key besides type that has no default: an image without it is refused.
    auto src = image_src(given);
    if (!src) return std::unexpected(src.error());
    element["src"] = std::move(*src);
    auto fit = image_fit(given);
    if (!fit) return std::unexpected(fit.error());
    element["fit"] = std::move(*fit);
    auto crop = image_crop(given);
    if (!crop) return std::unexpected(crop.error());
    element["crop"] = std::move(*crop);
    // Author and link have no default and are left out of the result when not given.
    if (auto author = given.find("author"); author != given.end()) {
      if (!author->is_string() || author->get_ref<const std::string&>().size() > kMaxAuthorBytes ||
          !platform::is_valid_utf8(author->get_ref<const std::string&>()))
        return std::unexpected("author must be a text of at most " + std::to_string(kMaxAuthorBytes) + " bytes");
      element["author"] = *author;
    }
    if (auto link = given.find("link"); link != given.end()) {
      if (!link->is_string() || !is_https_address(link->get_ref<const std::string&>()))
        return std::unexpected("link must be an https address of at most " + std::to_string(kMaxAddressBytes) +
                               " bytes");
      element["link"] = *link;
    }
  }

  for (const char* key : {"hidden", "locked"}) {
    auto flag = flag_key(given, key);
    if (!flag) return std::unexpected(flag.error());
    element[key] = *flag;
  }
  std::string name;
  if (auto found = given.find("name"); found != given.end()) {
    if (!found->is_string() || !is_element_name(found->get_ref<const std::string&>()))
      return std::unexpected("name must be a text of at most " + std::to_string(kMaxElementNameBytes) +
                             " bytes of UTF-8 on one line, without control characters");
    name = found->get<std::string>();
  }
  element["name"] = std::move(name);
  // The empty string means no parent and is dropped from the result. An update needs it to take an
  // element out of its group, because a merge can replace a key but not remove one. Just the form
  // of the id is checked here, not whether such a group exists.
  if (auto parent = given.find("parent"); parent != given.end()) {
    const bool none = parent->is_string() && parent->get_ref<const std::string&>().empty();
    if (!none && (!parent->is_string() || !is_valid_element_id(parent->get_ref<const std::string&>())))
      return std::unexpected("parent must be the id of a group of the design, or \"\" for none");
    if (!none) element["parent"] = *parent;
  }

  // With a version passed in, one inside `given` is neither checked nor used. Without one, the
  // stored value must be a JSON integer, so 5.0 is refused. An unsigned value of 2^63 or more
  // turns negative as long long and fails the lower bound.
  if (!version) {
    auto stored = given.find("version");
    version = 1;
    if (stored != given.end()) {
      // Whole numbers only, and small enough that a page's JavaScript counts them exactly.
      if (!stored->is_number_integer() || stored->get<long long>() < 1 || stored->get<long long>() > (1LL << 53))
        return std::unexpected("version must be a whole number of at least 1");
      version = stored->get<long long>();
    }
  }
  element["version"] = *version;
  return element;
}

}  // namespace

// The lengths stand for #rgb, #rrggbb and #rrggbbaa; a four-digit #rgba is refused. The test also
// protects text[0] from an empty string. Letters become lower case but the short form is not
// widened: "#ABC" gives "#abc". "none" must be spelled exactly so.
std::optional<std::string> colour_of(std::string_view text, bool none_allowed) {
  if (none_allowed && text == "none") return std::string(text);
  if (text.size() != 4 && text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  std::string colour = "#";
  for (char c : text.substr(1)) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    colour += c;
  }
  return colour;
}

// The size test guarantees at least one character after the dot and keeps name[64] in range.
// Upper-case digits and "jpeg" are refused. With hex digits, one dot and a fixed extension, the
// name cannot contain a path separator.
bool is_media_name(std::string_view name) {
  constexpr std::size_t kHashDigits = 64;
  if (name.size() <= kHashDigits + 1 || name[kHashDigits] != '.') return false;
  if (!std::all_of(name.begin(), name.begin() + kHashDigits,
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  const std::string_view extension = name.substr(kHashDigits + 1);
  return extension == "png" || extension == "jpg" || extension == "gif" || extension == "webp" || extension == "svg";
}

bool is_valid_element_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Makes 48.0 print as 48 while 0.5 stays a fraction. Up to 1e15 a double holds whole numbers
// exactly and the cast cannot overflow; larger values, infinity and NaN stay doubles. -0.0 becomes
// 0.
Json number_json(double value) {
  if (value == std::floor(value) && std::fabs(value) <= 1e15) return static_cast<long long>(value);
  return value;
}

// The fixed 1 wins over a "version" the caller may have sent, which is accepted as a key and then
// ignored.
std::expected<Json, std::string> new_element(const Json& given) { return checked_element(given, 1); }

// Keys absent from the stored element get the same defaults as in a new one, so an element saved
// with fewer keys still reads as complete.
std::expected<Json, std::string> stored_element(const Json& element) { return checked_element(element, std::nullopt); }

// Merges `set` into a copy and checks the whole again, so a change is held to the same rules as a
// new element. Null does not delete a key: it is refused like any other wrong value.
std::expected<Json, std::string> updated_element(const Json& element, const Json& set) {
  if (!set.is_object()) return std::unexpected("set must be a JSON object of the keys to change");
  Json merged = element;
  for (const auto& [key, value] : set.items()) {
    if (key == "id" || key == "type" || key == "version") return std::unexpected(key + " cannot be changed");
    // A font is merged part by part, so {"font": {"size": 20}} keeps the family; a crop is
    // replaced whole. A font that is not an object goes to the plain branch and fails in
    // checked_element.
    if (key == "font" && value.is_object() && merged.contains("font") && merged["font"].is_object()) {
      for (const auto& [part, part_value] : value.items()) merged["font"][part] = part_value;
    } else {
      merged[key] = value;
    }
  }
  // Version 3 becomes 4, and an element without one gets 1. `element` must be an object whose
  // version, if present, is a number, since value() throws otherwise. The old version still in
  // `merged` is not read.
  return checked_element(merged, element.value("version", 0LL) + 1);
}

std::expected<std::string, std::string> design_name(const Json& value) {
  if (!value.is_string()) return std::unexpected("name must be a string");
  // Trimmed before it is measured, so a name of nothing but spaces counts as empty, and the
  // trimmed form is what gets stored.
  std::string name(trimmed(value.get_ref<const std::string&>()));
  if (name.empty() || name.size() > kMaxNameBytes)
    return std::unexpected("name must hold 1 to " + std::to_string(kMaxNameBytes) + " bytes");
  return name;
}

// A side written as 1080.0 is refused, being a float in JSON. The range test comes before the
// narrowing to int.
std::expected<int, std::string> design_side(const Json& value, std::string_view key) {
  if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > kMaxSide)
    return std::unexpected(std::string(key) + " must be a whole number from 1 to " + std::to_string(kMaxSide));
  return static_cast<int>(value.get<long long>());
}

std::expected<std::string, std::string> design_background(const Json& value) {
  std::optional<std::string> colour;
  // Unlike an element's fill, a background cannot be "none".
  if (value.is_string()) colour = colour_of(value.get_ref<const std::string&>(), false);
  if (!colour) return std::unexpected("background must be a colour (#rgb, #rrggbb or #rrggbbaa)");
  return *colour;
}

// Both lists are present from the start: design_guides appends to them by key, and an axis the
// caller leaves out stays an empty list.
Json no_guides() { return {{"x", Json::array()}, {"y", Json::array()}}; }

std::expected<Json, std::string> design_guides(const Json& value) {
  const std::string rule = "guides must be an object of x and y, each a list of at most " + std::to_string(kMaxGuides) +
                           " places from " + range_text(-kMaxPlace, kMaxPlace);
  if (!value.is_object()) return std::unexpected(rule);
  Json guides = no_guides();
  // One bad place refuses the whole object. Places keep their given order and duplicates are not
  // removed.
  for (const auto& [key, places] : value.items()) {
    if (key != "x" && key != "y") return std::unexpected(rule);
    if (!places.is_array() || places.size() > kMaxGuides) return std::unexpected(rule);
    for (const auto& place : places) {
      if (!place.is_number() || !std::isfinite(place.get<double>()) || std::fabs(place.get<double>()) > kMaxPlace)
        return std::unexpected(rule);
      guides[key].push_back(number_json(place.get<double>()));
    }
  }
  return guides;
}

}  // namespace vorel::engine_program
