/*
 * Answers MCP resource requests from the design store and the renderer: list gives pages of design
 * addresses, and read turns such an address back into the design's JSON or a PNG preview. Failures
 * travel as RpcError, which separates bad parameters, an address without a design, and internal
 * errors. A cursor carries the whole position in the list, so no paging state is kept between
 * calls.
 */
#include "mcp/design_resources.h"

#include <charconv>


#include "mcp/base64.h"
#include "mcp/sessions.h"

namespace vorel::engine_program {

namespace {

// The preview address in templates spells out this same ending; the two must stay equal, or read
// would not recognise the addresses that clients build.
constexpr std::string_view kPreviewSuffix = "/preview.png";
constexpr int kPreviewWidth = 1024;

RpcError invalid(std::string message) { return {kInvalidParams, "Invalid params: " + std::move(message)}; }

RpcError not_found(const std::string& uri) {
  return {kResourceNotFound, "Resource not found: no design has this address", Json{{"uri", uri}}};
}

// A cursor is where the next page starts, as the list left it.
std::expected<std::size_t, RpcError> page_start(const Json& params) {
  // Without a cursor the list starts at its first entry.
  if (!params.contains("cursor")) return 0;
  const Json& cursor = params["cursor"];
  std::size_t start = 0;
  if (cursor.is_string()) {
    const auto& text = cursor.get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
    // The whole text must be one number: "12x" stops before its end, "-1" does not parse, and a
    // number too large for size_t sets ec.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return start;
  }
  return std::unexpected(invalid("cursor must be a nextCursor of an earlier resources/list"));
}

// Expects a summary without an error; list leaves out the others.
Json resource_of(const DesignSummary& design) {
  return {{"uri", design_uri(design.id)},
          {"name", design.name},
          {"title", design.name},
          {"description", std::to_string(design.width) + " x " + std::to_string(design.height) + " design, version " +
                              std::to_string(design.version) + ", changed " + design.modified_at},
          {"mimeType", "application/json"}};
}

std::expected<Json, RpcError> from_render_error(const RenderError& error, const std::string& uri) {
  // The renderer's 404 becomes the same answer that read gives for a design missing from the
  // store; other statuses keep their message as an internal error.
  if (error.status == 404) return std::unexpected(not_found(uri));
  return std::unexpected(RpcError{kInternalError, error.message, Json{{"uri", uri}}});
}

}  // namespace

std::expected<Json, RpcError> DesignResources::list(const Json& params) const {
  auto start = page_start(params);
  if (!start) return std::unexpected(start.error());
  auto designs = store_.list();
  if (!designs) return std::unexpected(RpcError{kInternalError, designs.error()});
  Json resources = Json::array();
  std::size_t at = *start;
  // The index counts every entry of the store's list, but the page size counts only those listed.
  // With a page of 2 and the second of four designs unreadable, entries 0 and 2 are listed and the
  // next page starts at 3. A start beyond the end gives an empty page.
  for (; at < designs->size() && resources.size() < kResourcePage; ++at) {
    const auto& design = (*designs)[at];
    if (!design.error) resources.push_back(resource_of(design));
  }
  Json result = {{"resources", std::move(resources)}};
  // Left out once the list is used up, which tells the client to stop. If only unreadable designs
  // remain, one more page follows and is empty.
  if (at < designs->size()) result["nextCursor"] = std::to_string(at);
  return result;
}

Json DesignResources::templates() const {
  return {{"resourceTemplates",
           Json::array({{{"uriTemplate", "vorel://design/{id}"},
                         {"name", "design"},
                         {"title", "Design"},
                         {"description", "A design of the library as stored: its size, background and elements, bottom "
                                         "first, each with its version."},
                         {"mimeType", "application/json"}},
                        {{"uriTemplate", "vorel://design/{id}/preview.png"},
                         {"name", "design-preview"},
                         {"title", "Design preview"},
                         {"description", "A PNG picture of a design, at most " + std::to_string(kPreviewWidth) +
                                             " pixels wide."},
                         {"mimeType", "image/png"}}})}};
}

std::expected<Json, RpcError> DesignResources::read(const Json& params) const {
  if (!params.contains("uri") || !params["uri"].is_string()) return std::unexpected(invalid("uri must be a string"));
  const auto& uri = params["uri"].get_ref<const std::string&>();
  // The view is shortened below, while uri stays whole, so that answers and errors repeat the
  // address as the client sent it.
  std::string_view address = uri;
  const bool preview = address.ends_with(kPreviewSuffix);
  // Without its ending a preview address is a plain design address, so one parser serves both
  // forms.
  if (preview) address.remove_suffix(kPreviewSuffix.size());
  auto id = design_id_of_uri(address);
  // A string that is no design address is answered as not found, not as bad parameters.
  if (!id) return std::unexpected(not_found(uri));
  if (preview) {
    auto picture = renderer_.png(*id, std::nullopt, kPreviewWidth);
    if (!picture) return from_render_error(picture.error(), uri);
    // Picture bytes cannot stand in JSON text, so they go as base64 in blob; the design below goes
    // in text.
    return Json{{"contents", Json::array({{{"uri", uri}, {"mimeType", "image/png"}, {"blob", base64(picture->png)}}})}};
  }
  auto design = store_.get(*id);
  if (!design) {
    // Only a missing design is reported as not found; other store errors keep their message, so
    // the client can tell a failure from a wrong address.
    if (design.error().kind == DesignError::Kind::NotFound) return std::unexpected(not_found(uri));
    return std::unexpected(RpcError{kInternalError, design.error().message, Json{{"uri", uri}}});
  }
  return Json{{"contents", Json::array({{{"uri", uri}, {"mimeType", "application/json"}, {"text", json_text(*design)}}})}};
}

}  // namespace vorel::engine_program
