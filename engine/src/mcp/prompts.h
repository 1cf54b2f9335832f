// MCP prompts (prompts/list, prompts/get) and the completion of their arguments and of the
// design resource templates (completion/complete).
//
// The prompts help a person start: make_poster (from a brief), review_design (contrast and
// legibility of a design, which rides along as an embedded resource when it fits) and
// adapt_design (to another size). Their messages name the tools to use and what to look for.
//
// Prompt arguments arrive as strings, as MCP sends them; numbers in them are read strictly
// (digits only). An optional argument sent empty counts as left out, since some apps send
// every declared argument whether the person filled it in or not.
//
// Completions: design ids for the prompt argument design_id and for the id of the templates
// vorel://design/{id} and vorel://design/{id}/preview.png (the typed value matches the start
// of an id or, ignoring case, any part of a design's name; newest design first), and common
// sizes for width and height. A ref to a prompt or template that does not exist, or an
// argument that is not completed, gets no values: the app just shows no suggestions.
//
// Every answer, error texts included, stays under kAnswerBudget bytes whatever it is sent.
#pragma once

#include <expected>
#include <string>

#include "common/json.h"
#include "designs/designs.h"

namespace vorel::engine_program {

// The most values one completion gives (MCP's own limit).
inline constexpr std::size_t kMaxCompletionValues = 100;
// The most bytes of make_poster's brief and style.
inline constexpr std::size_t kMaxBriefBytes = 8192;
inline constexpr std::size_t kMaxStyleBytes = 500;

class Prompts {
 public:
  explicit Prompts(const DesignStore& store) : store_(store) {}

  // The prompts/list result: {"prompts": [{name, title, description, arguments: [{name,
  // description, required}]}]}.
  Json list() const;

  // The prompts/get result {description, messages}, or why the request is invalid (an
  // unknown prompt, a missing or bad argument, a design that cannot be read), which the
  // server answers as invalid params. `arguments` may be null for none.
  std::expected<Json, std::string> get(const std::string& name, const Json& arguments) const;

  // The completion/complete result {"completion": {"values": [...], "total": n, "hasMore":
  // bool}} for `ref` ({type: "ref/prompt", name} or {type: "ref/resource", uri}) and
  // `argument` ({name, value}); `context` is the request's optional {arguments: {...}} (null
  // when absent), whose other arguments steer the sizes offered. A ref that is not an object
  // or is of an unknown type, or an argument without a string name and value, is an error.
  std::expected<Json, std::string> complete(const Json& ref, const Json& argument, const Json& context) const;

 private:
  const DesignStore& store_;
};

}  // namespace vorel::engine_program
