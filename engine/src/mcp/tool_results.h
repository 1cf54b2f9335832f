// What every MCP tool answers with, and the checks every tool makes of its arguments.
//
// A result's text block is compact JSON, never a pretty copy, and the same value goes in
// `structuredContent` for the apps that read it (each tool's `outputSchema` describes it).
// Answers are held under kAnswerBudget bytes of text unless the caller asks for more; a tool
// that has to cut an answer says in it how to get the rest.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vorel::engine_program {

// Some AI apps refuse or cut a tool's answer past a few tens of kilobytes.
inline constexpr std::size_t kAnswerBudget = 32 * 1024;

// {content: [{type: text, text: <compact JSON>}], structuredContent, isError: false}.
inline Json tool_success(const Json& structured) {
  return {{"content", Json::array({{{"type", "text"}, {"text", json_text(structured)}}})},
          {"structuredContent", structured},
          {"isError", false}};
}

// {content: [{type: text, text: message}], isError: true}: the model reads why.
inline Json tool_failure(const std::string& message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

// Nothing when every key of `arguments` is one of `known`; otherwise the text that names the
// first unknown key and the known ones, for a tool_failure.
inline std::optional<std::string> unknown_argument(const Json& arguments, std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : arguments.items()) {
    bool is_known = false;
    for (auto name : known) is_known = is_known || key == name;
    if (is_known) continue;
    std::string names;
    for (auto name : known) names += (names.empty() ? "" : ", ") + std::string(name);
    std::string shown = key.size() > 64 ? key.substr(0, 64) + "..." : key;
    return "unknown argument " + json_text(shown) + "; this tool takes " + (names.empty() ? "no arguments" : names);
  }
  return std::nullopt;
}

// An integer property whose range is in its description as well: some apps strip minimum and
// maximum from the schemas that they show the model.
inline Json ranged_integer_schema(long long minimum, long long maximum, const std::string& description) {
  return {{"type", "integer"},
          {"minimum", minimum},
          {"maximum", maximum},
          {"description", description + " (a whole number from " + std::to_string(minimum) + " to " +
                              std::to_string(maximum) + ")"}};
}

// The annotations of a tool that only reads the user's designs and reaches nothing outside
// the engine.
inline Json read_only_tool_annotations() {
  return {{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}};
}

// As unknown_argument, with the known keys read from a tool's inputSchema ("properties"), so
// that the check and the schema cannot disagree.
inline std::optional<std::string> unknown_argument_for(const Json& arguments, const Json& input_schema) {
  static const Json kNoProperties = Json::object();
  const Json& known = input_schema.contains("properties") ? input_schema["properties"] : kNoProperties;
  for (const auto& [key, value] : arguments.items()) {
    if (known.contains(key)) continue;
    std::string names;
    for (const auto& [name, schema] : known.items()) names += (names.empty() ? "" : ", ") + name;
    std::string shown = key.size() > 64 ? key.substr(0, 64) + "..." : key;
    return "unknown argument " + json_text(shown) + "; this tool takes " + (names.empty() ? "no arguments" : names);
  }
  return std::nullopt;
}

}  // namespace vorel::engine_program
