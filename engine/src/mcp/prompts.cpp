/*
 * Serves the prompt list, the filled-in prompt messages and the completions from one static table
 * of prompts. A prompt request is looked up in that table, its arguments are checked against the
 * entry and turned into a map of trimmed strings, and a builder per prompt reads that map and
 * writes the text. The builders rely on the check having run first, because they fetch required
 * arguments without testing for them. Two of them also load a design from the store; completions
 * list the store's designs or a fixed table of sizes. Bad input comes back as an error string, and
 * nothing here keeps state between calls or changes a design.
 */
#include "mcp/prompts.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "designs/design_elements.h"
#include "designs/outside_text.h"
#include "json/read.h"
#include "mcp/sessions.h"
#include "mcp/tool_results.h"
#include "platform/utf8.h"

namespace vorel::engine_program {

namespace {

// Room for the JSON-RPC envelope around a result, so that the whole reply stays in budget.
constexpr std::size_t kPromptBudget = kAnswerBudget - 512;
// What an error quotes of a value it refuses at most.
constexpr std::size_t kQuotedBytes = 64;

// One declared argument. The description is shown when prompts are listed and is also the end of
// the error for a missing required argument, so it has to read well in both places.
struct ArgumentSpec {
  const char* name;
  const char* description;
  bool required;
};

// One row of the prompt table. Listing, argument checks and completion all read it, so a change to
// a name here changes what each of them accepts.
struct PromptSpec {
  const char* name;
  const char* title;
  const char* description;
  std::vector<ArgumentSpec> arguments;
};

// The table is built on the first call and lives until the program ends, which lets find_prompt
// hand out pointers into it. A new row also needs its own branch in Prompts::get, whose last line
// treats whatever name is left as adapt_design.
const std::vector<PromptSpec>& prompt_specs() {
  static const std::vector<PromptSpec> specs = {
      {"make_poster",
       "Make a poster",
       "Makes a new poster design from a short brief: what it is for, the words it must carry, who it is for.",
       {{"brief", "What the poster is for and the words it must carry (the event, date, place, offer...)", true},
        {"width", "The poster's width in pixels, a whole number from 1 to 16384 (default 1080)", false},
        {"height", "The poster's height in pixels, a whole number from 1 to 16384 (default 1080)", false},
        {"style", "The look you want, in a few words (\"bold and bright\", \"calm, lots of white\")", false}}},
      {"review_design",
       "Review a design",
       "Checks a design for text contrast, legibility, sizes and alignment, and proposes concrete fixes.",
       {{"design_id", "The design to review (its id, as list_designs gives it)", true}}},
      {"adapt_design",
       "Adapt a design to another size",
       "Resizes a design and moves and scales its elements so that nothing important is cut and the margins hold.",
       {{"design_id", "The design to adapt (its id, as list_designs gives it)", true},
        {"width", "The new width in pixels, a whole number from 1 to 16384", true},
        {"height", "The new height in pixels, a whole number from 1 to 16384", true}}},
  };
  return specs;
}

// Exact, case-sensitive match on the name; null when there is none. Prompts::get turns null into
// an error, while completion turns it into an empty list.
const PromptSpec* find_prompt(std::string_view name) {
  for (const auto& spec : prompt_specs())
    if (name == spec.name) return &spec;
  return nullptr;
}

bool declares(const PromptSpec& spec, std::string_view argument) {
  return std::any_of(spec.arguments.begin(), spec.arguments.end(),
                     [&](const ArgumentSpec& known) { return argument == known.name; });
}

// Makes a client's value fit for an error text: quoted, and cut to an excerpt so that a huge value
// cannot swell the answer. A value of 64 bytes is shown without the mark, one of 65 gets \"
// (cut)\" after it.
std::string shown(std::string_view text) {
  return json::quote(json::excerpt(text, kQuotedBytes)) + (text.size() > kQuotedBytes ? " (cut)" : "");
}

// ---- Arguments ----

using Given = std::map<std::string, std::string>;

// The prompt's arguments as strings, trimmed: every key declared, every value a string,
// every required one there. An optional one sent empty is left out.
std::expected<Given, std::string> given_arguments(const PromptSpec& spec, const Json& arguments) {
  // Null passes as no arguments at all; the loop over required arguments below then reports the
  // first one that is missing.
  if (!arguments.is_null() && !arguments.is_object())
    return std::unexpected("arguments must be an object of strings");
  Given given;
  if (arguments.is_object()) {
    // An undeclared key is refused rather than skipped, so a misspelt \"widht\" is reported
    // instead of quietly giving the default width.
    for (const auto& [key, value] : arguments.items()) {
      if (!declares(spec, key)) {
        std::string names;
        for (const auto& known : spec.arguments) names += (names.empty() ? "" : ", ") + std::string(known.name);
        // The key is the client's own text here, of any length, hence shown(). In the next error
        // the key is known to be a declared name, so it goes in as it is.
        return std::unexpected("unknown argument " + shown(key) + "; " + spec.name + " takes " + names);
      }
      if (!value.is_string())
        return std::unexpected(key + " must be a string (prompt arguments are text, e.g. \"1080\")");
      // The view points into the caller's JSON, so the map stores its own copy. A value of blanks
      // only trims to nothing and is left out, just like an empty one.
      std::string_view text = trimmed(value.get_ref<const std::string&>());
      if (!text.empty()) given[key] = std::string(text);
    }
  }
  // This runs on the map after empty values were dropped, so a required argument sent as \"\"
  // counts as missing. It is also what lets later code call given.at() on a required name without
  // it throwing.
  for (const auto& known : spec.arguments)
    if (known.required && !given.contains(known.name))
      return std::unexpected(std::string(spec.name) + " needs " + known.name + ": " + known.description);
  return given;
}

// Words a person typed: UTF-8 without control characters but tab and line breaks.
std::expected<std::string, std::string> text_argument(const Given& given, const std::string& name, std::size_t most) {
  // at() throws on a missing name, so call this for a required argument or after contains(), as
  // make_poster does for style.
  const std::string& text = given.at(name);
  // The limit is in bytes, not characters: a two-byte letter counts twice. The error gives the
  // size and leaves the text out.
  if (text.size() > most)
    return std::unexpected(name + " is " + std::to_string(text.size()) + " bytes; at most " + std::to_string(most) +
                           " are taken");
  if (!platform::is_valid_utf8(text)) return std::unexpected(name + " must be UTF-8 text");
  // The loop variable must be unsigned: where char is signed, the bytes of a non-ASCII letter
  // would be negative, fall below 0x20 and be refused as control characters.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      return std::unexpected(name + " must not hold control characters");
  return text;
}

// A design's side, in digits only: "1080", never "1080.0", "+1080", "1e3" or "1080px".
std::optional<int> side_of(std::string_view text) {
  // Five digits at most keep the value at 99999 or below, so from_chars cannot overflow an int and
  // its result needs no check. Leading zeros count towards the five: \"00080\" reads as 80,
  // \"001080\" is refused.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not make a side: \"0\" gets this far and is refused here, as is a number above
  // kMaxSide.
  if (value < 1 || value > kMaxSide) return std::nullopt;
  return value;
}

// The fallback stands in for an absent argument, not for a bad one: \"wide\" is an error even
// where a default exists.
std::expected<int, std::string> side_argument(const Given& given, const std::string& name, int fallback) {
  auto found = given.find(name);
  if (found == given.end()) return fallback;
  if (auto side = side_of(found->second)) return *side;
  return std::unexpected(name + " must be a whole number of pixels from 1 to " + std::to_string(kMaxSide) +
                         ", in digits (got " + shown(found->second) + ")");
}

// Loads the design that design_id names. The form of the id is checked before the store is asked,
// so a malformed id gets an error that says what an id looks like instead of a plain \"not
// found\".
std::expected<Json, std::string> design_argument(const DesignStore& store, const Given& given) {
  const std::string& id = given.at("design_id");
  if (!is_valid_design_id(id))
    return std::unexpected("design_id " + shown(id) + " is not a design id (1 to 64 characters of a-z, 0-9 and -, "
                                                       "as list_designs gives it)");
  auto design = store.get(id);
  if (design) return std::move(*design);
  // A wrong id is something the client can correct from list_designs, so it gets its own wording;
  // for other failures the store's own message is passed on.
  if (design.error().kind == DesignError::Kind::NotFound)
    return std::unexpected("no design has the id " + shown(id) + "; list_designs gives the ids of the designs");
  return std::unexpected("the design " + shown(id) + " cannot be read: " + design.error().message);
}

// ---- Messages ----

Json user_text(std::string text) {
  // Each inner brace pair starts with a string, so the JSON library reads the nested lists as
  // objects: a role, and a content object with type and text.
  return {{"role", "user"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}};
}

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// A margin of 5% of the shorter side, and the smallest text that still reads at the design's
// own size (a 40th of the shorter side): rules of thumb the model can apply as numbers.
int margin_of(int width, int height) { return std::max(1, static_cast<int>(std::min(width, height) * 0.05 + 0.5)); }
// Adding 0.5 before the cast rounds to the nearest pixel. A 1080 x 1920 design gives a margin of
// 54 and a smallest text of 27; on 400 x 400 a 40th would be 10, so the floor of 12 applies.
int smallest_text_of(int width, int height) { return std::max(12, static_cast<int>(std::min(width, height) / 40.0 + 0.5)); }

// Describes a design in one phrase for the review and adapt texts. The design is const here, so
// operator[] does not add missing keys: all the fields read below have to be there already.
std::string design_facts(const Json& design) {
  return json_text(design["name"]) + " (id " + design["id"].get<std::string>() + ", " +
         size_text(design["width"], design["height"]) + " pixels, background " + design["background"].get<std::string>() +
         ", version " + design["version"].dump() + ", " + std::to_string(design["elements"].size()) + " elements)";
}

// Counts the elements per type. The map sorts by type name, so the order does not depend on the
// design: \"1 image, 2 rect, 3 text\".
std::string element_counts(const Json& design) {
  std::map<std::string, int> counts;
  for (const auto& element : design["elements"]) ++counts[element["type"].get<std::string>()];
  std::string words;
  for (const auto& [type, count] : counts) words += (words.empty() ? "" : ", ") + std::to_string(count) + " " + type;
  return words.empty() ? "no elements" : words;
}

// Builds its message from the arguments alone, without the store. All arguments are checked before
// any text is put together, and the first bad one ends the call with its error.
std::expected<Json, std::string> make_poster(const Given& given) {
  auto brief = text_argument(given, "brief", kMaxBriefBytes);
  if (!brief) return std::unexpected(brief.error());
  std::optional<std::string> style;
  if (given.contains("style")) {
    auto text = text_argument(given, "style", kMaxStyleBytes);
    if (!text) return std::unexpected(text.error());
    style = *text;
  }
  // Taken from the map and not from the numbers, since a width sent as \"1080\" looks the same as
  // the default. One side is enough: width \"1920\" alone means 1920 x 1080, while neither leaves
  // the size to the brief.
  const bool sized = given.contains("width") || given.contains("height");
  auto width = side_argument(given, "width", 1080);
  if (!width) return std::unexpected(width.error());
  auto height = side_argument(given, "height", 1080);
  if (!height) return std::unexpected(height.error());

  std::string text = "Make a poster in Vorel from this brief:\n\n" + *brief + "\n\n";
  if (sized)
    text += "Size: " + size_text(*width, *height) + " pixels.\n";
  else
    text += "Size: the one the brief asks for; if it names none, 1080 x 1080 pixels.\n";
  if (style) text += "Style: " + *style + "\n";
  text +=
      "\nHow to work:\n"
      "1. Call create_design with a short name for the poster and its width and height. Keep the id it returns.\n"
      "2. Set the background colour with set_background. Then build the poster with apply_changes (several add ops "
      "in one call, bottom first), or add_element for a single element: rect and ellipse for shapes and colour "
      "panels, line for rules, text for the words (size, weight and alignment in font, colour in fill), image for "
      "photos (search_photos finds stock photos; it needs the Vorel desktop app).\n"
      "3. Call render_design to look at the result. Fix what looks wrong with apply_changes, giving each changed "
      "element's version as you last read it (get_design gives them), and look again until it is right.\n"
      "\nWhat a good poster needs:\n"
      "- Hierarchy: one main message, the headline, read first and largest; then the key facts (what, when, where, "
      "the call to action); then the small print. Three or four text sizes at most.\n"
      "- Contrast: every text must stand out from what is behind it: at least 4.5:1 for normal text and 3:1 for "
      "large text (the WCAG ratios). Put a solid or shaded panel behind text that sits on a busy photo.\n";
  // With a known size the rules are given in pixels. Otherwise the size is settled later from the
  // brief, so the text gives proportions and works out one example.
  if (sized) {
    text += "- Margins: keep everything important at least " + std::to_string(margin_of(*width, *height)) +
            " pixels (5% of the shorter side) from the edges, and line things up on a few shared edges.\n"
            "- Legible sizes: no text smaller than " + std::to_string(smallest_text_of(*width, *height)) +
            " pixels at this size; the headline several times larger.\n";
  } else {
    text += "- Margins: keep everything important at least 5% of the shorter side from the edges, and line things "
            "up on a few shared edges.\n"
            "- Legible sizes: no text smaller than a 40th of the shorter side (27 pixels on 1080 x 1080); the "
            "headline several times larger.\n";
  }
  text += "\nWhen it is done, say in a few words what you made and give the design's id.";
  // Json::array is spelled out so that a list holding a single message stays an array.
  return Json{{"description", "A poster made from a brief"}, {"messages", Json::array({user_text(std::move(text))})}};
}

// Used whether or not the design is attached. It ends in a colon because review_request puts the
// sample apply_changes call straight after it.
const char* const kReviewChecks =
    "Check:\n"
    "1. Text contrast against what is behind it: for each text element, find what lies under its box (the elements "
    "below it in the list, bottom first, or the background colour) and work out the contrast ratio of its fill "
    "against that, opacity counted. Normal text needs at least 4.5:1, large text (about 24 pixels and up, or 19 "
    "pixels bold, at the size the design is shown) at least 3:1 (WCAG). Where text lies on an image, look with "
    "render_design.\n"
    "2. Sizes: text too small to read at the design's size, and too many different sizes.\n"
    "3. Alignment: elements that almost line up but do not, uneven margins and gaps, text running out of its box "
    "or off the design, things that overlap by accident.\n"
    "\nAnswer with the problems you found, worst first, each naming the element's id and the numbers (the ratio, "
    "the size, the pixels off). Then give the fixes as apply_changes ops ready to send, each update with the "
    "element's version as you read it, so that nothing changed meanwhile is written over:\n";

// `attached` must agree with what review_result puts in the messages, as the text either points to
// the JSON above it or tells the model to fetch the design itself.
std::string review_request(const Json& design, bool attached) {
  const std::string id = design["id"];
  std::string text = "Review the design " + design_facts(design) + " for contrast and legibility.\n";
  if (attached) {
    text += "The design is attached above as JSON: its elements, bottom first, each with its box (x, y, width, "
            "height), colours and version.\n\n";
  } else {
    // The element counts stand in for the design, so the model knows how much there is to read
    // before it starts paging.
    text += "It holds " + element_counts(design) + ", too much to attach here. Read it with get_design {\"id\": \"" +
            id + "\"}: the summary first, then the elements a page at a time with offset and limit (or element_ids "
                 "for some), max_bytes to take more per page. Call render_design to see it.\n\n";
  }
  text += kReviewChecks;
  // The design's id is real in this sample; the element id and version are left as placeholders
  // for the model to fill in.
  text += "{\"design_id\": \"" + id +
          "\", \"ops\": [{\"op\": \"update\", \"id\": \"<element id>\", \"version\": <its version>, \"set\": "
          "{\"fill\": \"#111111\"}}]}\n"
          "Do not apply them until I say so.";
  return text;
}

// `design_text`: the design's JSON to attach, or nothing.
Json review_result(const Json& design, std::optional<std::string> design_text) {
  const bool attached = design_text.has_value();
  Json messages = Json::array();
  // The resource goes in before the request, whose text says that the design is attached above.
  if (attached)
    messages.push_back({{"role", "user"},
                        {"content",
                         {{"type", "resource"},
                          {"resource",
                           {{"uri", design_uri(design["id"].get<std::string>())},
                            {"mimeType", "application/json"},
                            {"text", std::move(*design_text)}}}}}});
  messages.push_back(user_text(review_request(design, attached)));
  return {{"description", "A review of " + json_text(design["name"]) + " for contrast and legibility"},
          {"messages", std::move(messages)}};
}

// Tries the answer with the design attached and falls back to one without it when that is too
// large.
std::expected<Json, std::string> review_design(const DesignStore& store, const Given& given) {
  auto design = design_argument(store, given);
  if (!design) return std::unexpected(design.error());
  // The text is escaped once more inside the answer, so only the whole answer tells.
  std::string text = json_text(*design);
  // A cheap first test: a design that is over budget by itself cannot fit, so no answer is built
  // around it. One that passes can still fail the second test, because each quote in the design's
  // JSON becomes a backslash and a quote inside the answer.
  if (text.size() <= kPromptBudget) {
    Json result = review_result(*design, std::move(text));
    if (json_text(result).size() <= kPromptBudget) return result;
  }
  // The text may have been moved into the rejected answer by now, so this one is built from the
  // design alone.
  return review_result(*design, std::nullopt);
}

// The sides are checked before the design is loaded, so a bad number costs no read. The fallback
// of 0 is not reached, since both sides are required and given_arguments has made sure that they
// are there.
std::expected<Json, std::string> adapt_design(const DesignStore& store, const Given& given) {
  auto width = side_argument(given, "width", 0);
  if (!width) return std::unexpected(width.error());
  auto height = side_argument(given, "height", 0);
  if (!height) return std::unexpected(height.error());
  auto design = design_argument(store, given);
  if (!design) return std::unexpected(design.error());
  const std::string id = (*design)["id"];
  const int old_width = (*design)["width"], old_height = (*design)["height"];
  // The casts matter: in whole numbers 1280 / 1920 would be 0. The smaller ratio makes the old
  // frame fit in the new one both ways: 1000 x 1000 to 500 x 1500 gives 0.5 and 1.5, so 0.5. The
  // old sides must not be zero.
  const double scale = std::min(static_cast<double>(*width) / old_width, static_cast<double>(*height) / old_height);
  char scale_text[32];
  // Three significant digits are enough for an \"about\": 1920 x 1080 to 1280 x 720 prints 0.667.
  std::snprintf(scale_text, sizeof scale_text, "%.3g", scale);

  std::string text = "Adapt the design " + design_facts(*design) + " from " + size_text(old_width, old_height) +
                     " to " + size_text(*width, *height) + " pixels.\n";
  // Asking for the size the design already has is no error; the steps still follow, with this line
  // telling the model to check instead of resize.
  if (*width == old_width && *height == old_height)
    text += "It is that size already: check only that nothing is cut and the margins hold.\n";
  // The margin in these steps is worked out from the new size, not the old one, since it has to
  // hold in the new frame.
  text +=
      "\n1. Read it with get_design {\"id\": \"" + id +
      "\"} (a page at a time with offset and limit when it is large) and look at it with render_design.\n"
      "2. Work out where each element goes. Scale sizes, font sizes and stroke widths by about " +
      std::string(scale_text) +
      " (the smaller of the two ratios, so that nothing is stretched), then place each element again in the new "
      "frame: what sits at an edge or a corner stays there, what is centred stays centred, panels that fill the "
      "design are resized to fill the new one, and photos keep their proportions. Nothing important (words, logos, "
      "faces) may be cut by an edge; keep everything at least " +
      std::to_string(margin_of(*width, *height)) +
      " pixels (5% of the shorter side) from the edges, and check that every text still fits its box.\n"
      "3. Make the whole change with one apply_changes call: first {\"op\": \"design\", \"set\": {\"width\": " +
      std::to_string(*width) + ", \"height\": " + std::to_string(*height) +
      "}}, then an update op per element with its new x, y, width and height (and font.size for a text), each with the "
      "element's version as you read it, so that a change made meanwhile is never written over. When it answers "
      "that an element has changed, read that element again and redo its op.\n"
      "4. Look at the result with render_design and fix what is cut, crowded or out of line.";
  return Json{{"description", "Adapting " + json_text((*design)["name"]) + " to " + size_text(*width, *height)},
              {"messages", Json::array({user_text(std::move(text))})}};
}

// ---- Completions ----

Json completion_of(const std::vector<std::string>& matches) {
  // Starts as an explicit array, so no matches gives [] and not null. The values stop at the limit
  // but total counts every match: 150 matches give 100 values, total 150 and hasMore true, while
  // exactly 100 give hasMore false.
  Json values = Json::array();
  for (std::size_t i = 0; i < matches.size() && i < kMaxCompletionValues; ++i) values.push_back(matches[i]);
  return {{"completion",
           {{"values", std::move(values)}, {"total", matches.size()}, {"hasMore", matches.size() > kMaxCompletionValues}}}};
}

// GLib returns a newly allocated string, which is copied and then released with g_free. The text
// must be valid UTF-8; design_matches checks what was typed before it comes here.
std::string folded(std::string_view text) {
  gchar* fold = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
  std::string out(fold);
  g_free(fold);
  return out;
}

// The ids of the designs whose id starts with `typed` or whose name holds it (case ignored),
// newest first.
std::vector<std::string> design_matches(const DesignStore& store, const std::string& typed) {
  // Nothing longer than a name can be in one, and casefolding wants UTF-8 without NUL.
  if (typed.size() > kMaxNameBytes || !platform::is_valid_utf8(typed) || typed.find('\0') != std::string::npos)
    return {};
  auto designs = store.list();
  if (!designs) return {};  // the app only loses its suggestions; the tools say what is wrong
  // Folded once, outside the loop. Nothing typed matches every design, as an empty string starts
  // every id, so the whole list is offered.
  const std::string needle = folded(typed);
  std::vector<std::string> ids;
  // Walks the store's list from its end to put the newest first. Entries that the store marks with
  // an error are not offered.
  for (auto design = designs->rbegin(); design != designs->rend(); ++design) {
    if (design->error) continue;
    // The id test minds case and the name test does not: \"Promo\" misses the id \"promo-1\" but
    // finds a design named \"Summer promo\".
    if (design->id.starts_with(typed) || folded(design->name).find(needle) != std::string::npos)
      ids.push_back(design->id);
  }
  return ids;
}

// The two sides stay together as a pair, so that a known height can point to the widths that go
// with it.
struct CommonSize {
  int width, height;
};
// Posts, stories, slides and screens, then print at 300 dpi; the usual first.
constexpr CommonSize kCommonSizes[] = {
    {1080, 1080}, {1080, 1350}, {1080, 1920}, {1920, 1080}, {1280, 720},  {1200, 630},  {1500, 500},
    {1000, 1500}, {1200, 1200}, {2480, 3508}, {1748, 2480}, {3508, 4961}, {2550, 3300}, {3840, 2160},
};

// Common values of one side that start with `typed`; those that go with the other side's
// value (when the request's context has one) first.
std::vector<std::string> size_matches(bool width, const std::string& typed, std::optional<int> other) {
  // Typing \"1\" for a width with a height of 1080 puts 1080 and 1920 in `paired`, and 1080, 1280,
  // 1200, 1500, 1000 and 1748 in `rest`. The result is 1080, 1920, 1280, 1200, 1500, 1000, 1748.
  std::vector<std::string> paired, rest;
  for (const auto& size : kCommonSizes) {
    const std::string value = std::to_string(width ? size.width : size.height);
    if (!value.starts_with(typed)) continue;
    // Reads as (other && sides match) ? paired : rest, so without a known other side everything
    // lands in `rest` in table order. The search keeps a value that several sizes share from being
    // listed twice.
    auto& list = other && *other == (width ? size.height : size.width) ? paired : rest;
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
  }
  // A value can be in both lists, as 1080 is when it pairs with one height and also occurs with
  // others; its place among the paired ones wins.
  for (auto& value : rest)
    if (std::find(paired.begin(), paired.end(), value) == paired.end()) paired.push_back(std::move(value));
  return paired;
}

// Two layers of result: an error means that the context has the wrong shape, an empty optional
// that it gives no usable side. A side such as \"wide\" is not an error, because it would merely
// change the order of the suggestions.
std::expected<std::optional<int>, std::string> context_side(const Json& context, const char* name) {
  if (context.is_null()) return std::nullopt;
  if (!context.is_object()) return std::unexpected("context must be an object: {arguments: {...}}");
  if (!context.contains("arguments")) return std::nullopt;
  const Json& arguments = context["arguments"];
  if (!arguments.is_object()) return std::unexpected("context.arguments must be an object of strings");
  // The key is tested before it is read, since operator[] on a const object needs the key to
  // exist.
  if (!arguments.contains(name) || !arguments[name].is_string()) return std::nullopt;
  return side_of(trimmed(arguments[name].get_ref<const std::string&>()));
}

// A missing prompt name is an error, but an unknown prompt or argument gives an empty list. brief
// and style are free text and end at the last line with no values.
std::expected<Json, std::string> complete_prompt_argument(const DesignStore& store, const Json& ref,
                                                           const std::string& argument, const std::string& typed,
                                                           const Json& context) {
  if (!ref.contains("name") || !ref["name"].is_string()) return std::unexpected("a ref/prompt needs a name string");
  const PromptSpec* spec = find_prompt(ref["name"].get_ref<const std::string&>());
  // The argument must belong to this very prompt: design_id asked for make_poster gets nothing,
  // although other prompts take it.
  if (!spec || !declares(*spec, argument)) return completion_of({});
  if (argument == "design_id") return completion_of(design_matches(store, typed));
  if (argument == "width" || argument == "height") {
    const bool width = argument == "width";
    auto other = context_side(context, width ? "height" : "width");
    if (!other) return std::unexpected(other.error());
    return completion_of(size_matches(width, typed, *other));
  }
  return completion_of({});
}

}  // namespace

// The `required` flag sent out is the one given_arguments enforces, so what clients are told and
// what is checked cannot drift apart.
Json Prompts::list() const {
  Json prompts = Json::array();
  for (const auto& spec : prompt_specs()) {
    Json arguments = Json::array();
    for (const auto& argument : spec.arguments)
      arguments.push_back(
          {{"name", argument.name}, {"description", argument.description}, {"required", argument.required}});
    prompts.push_back({{"name", spec.name},
                       {"title", spec.title},
                       {"description", spec.description},
                       {"arguments", std::move(arguments)}});
  }
  return {{"prompts", std::move(prompts)}};
}

// Finds the prompt, checks the arguments in the one way shared by all prompts, then hands the map
// to that prompt's builder.
std::expected<Json, std::string> Prompts::get(const std::string& name, const Json& arguments) const {
  const PromptSpec* spec = find_prompt(name);
  if (!spec) {
    std::string names;
    for (const auto& known : prompt_specs()) names += (names.empty() ? "" : ", ") + std::string(known.name);
    return std::unexpected("unknown prompt " + shown(name) + "; the prompts are " + names);
  }
  auto given = given_arguments(*spec, arguments);
  if (!given) return std::unexpected(given.error());
  if (name == "make_poster") return make_poster(*given);
  if (name == "review_design") return review_design(store_, *given);
  // No name test is needed: find_prompt has let through table names alone, and the other two are
  // handled above.
  return adapt_design(store_, *given);
}

// The shapes of ref and argument are checked before anything is read, because get_ref throws when
// the value is not a string.
std::expected<Json, std::string> Prompts::complete(const Json& ref, const Json& argument, const Json& context) const {
  if (!ref.is_object() || !ref.contains("type") || !ref["type"].is_string())
    return std::unexpected(
        "ref must be an object: {\"type\": \"ref/prompt\", \"name\"} or {\"type\": \"ref/resource\", \"uri\"}");
  if (!argument.is_object() || !argument.contains("name") || !argument["name"].is_string() ||
      !argument.contains("value") || !argument["value"].is_string())
    return std::unexpected("argument must be an object of two strings, name and value");
  // These are references into the caller's JSON, not copies; they hold for the length of the call.
  const std::string& type = ref["type"].get_ref<const std::string&>();
  const std::string& name = argument["name"].get_ref<const std::string&>();
  const std::string& typed = argument["value"].get_ref<const std::string&>();
  if (type == "ref/prompt") return complete_prompt_argument(store_, ref, name, typed, context);
  if (type != "ref/resource")
    return std::unexpected("unknown ref type " + shown(type) + "; it must be ref/prompt or ref/resource");
  if (!ref.contains("uri") || !ref["uri"].is_string()) return std::unexpected("a ref/resource needs a uri string");
  const std::string& uri = ref["uri"].get_ref<const std::string&>();
  // Compared with the template itself, braces included, so the address of an actual design gets no
  // values. The argument is called \"id\" here, as in the template, and not \"design_id\" as in
  // the prompts.
  const bool design_template = uri == "vorel://design/{id}" || uri == "vorel://design/{id}/preview.png";
  if (!design_template || name != "id") return completion_of({});
  return completion_of(design_matches(store_, typed));
}

}  // namespace vorel::engine_program
