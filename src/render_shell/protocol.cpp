/*
 * Turns the head of a request into an operation and a body size, or into the status and text of a
 * refusal, and builds the bytes of answers. check_request_head drives the parsing: it splits the
 * head into lines, takes the route from the first and looks up headers in the rest. Nothing here
 * keeps state between calls or touches a socket. The views passed between the helpers point into
 * the caller's text, which must outlive them.
 */
#include "render_shell/protocol.h"

#include <array>
#include <charconv>
#include <utility>

#include "json/read.h"
#include "platform/utf8.h"

namespace vorel::render_shell {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// Text of nothing but white space gives an empty view; without the early return, substr would
// throw on npos. For " 42 " the first kept index is 1 and the last is 2, so the length is 2.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Changes ASCII letters alone, whatever the locale, so the bytes of longer UTF-8 characters are
// compared as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Returns at least one line, even for an empty head; check_request_head relies on this for begin()
// + 1 and front(). A lone "\n" does not end a line.
std::vector<std::string_view> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos) return lines;
    head.remove_prefix(end + 2);
  }
}

bool is_served(Operation operation, ServedOperations served) {
  switch (operation) {
    case Operation::Render: return served.render;
    case Operation::Browse: return served.browse;
    case Operation::Settings: return served.settings;
  }
  return false;
}

// A status without a case of its own keeps its number but gets the last phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

}  // namespace

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::Render: return "render";
    case Operation::Browse: return "browse";
    case Operation::Settings: return "settings";
  }
  return "";
}

std::string served_list(ServedOperations served) {
  std::string list;
  for (auto operation : {Operation::Render, Operation::Browse, Operation::Settings}) {
    if (!is_served(operation, served)) continue;
    if (!list.empty()) list += ',';
    list += operation_name(operation);
  }
  return list;
}

std::optional<std::string_view> find_header(std::span<const std::string_view> lines, std::string_view name) {
  for (std::string_view line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The name is not trimmed: "Content-Length : 5" does not match "content-length". When a header
    // is repeated, the first one counts.
    if (same_name(line.substr(0, colon), name)) return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

bool is_authorized(std::optional<std::string_view> authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // Equal lengths keep the indexes of both loops in range. The scheme takes 7 bytes, so a 32-byte
  // token needs a value of exactly 39.
  if (!authorization || authorization->size() != kScheme.size() + token.size()) return false;
  // Gathers the differing bits of all byte pairs and is tested once at the end, so the loops take
  // no early exit. The scheme's letter case counts: "bearer " leaves a bit set.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    difference |= static_cast<unsigned char>((*authorization)[i]) ^ static_cast<unsigned char>(kScheme[i]);
  const std::string_view given = authorization->substr(kScheme.size());
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]);
  return difference == 0;
}

std::optional<Operation> route_of(std::string_view request_line) {
  static constexpr std::array<std::pair<std::string_view, Operation>, 3> kPaths{{
      {"/render", Operation::Render}, {"/browse", Operation::Browse}, {"/settings-changed", Operation::Settings}}};
  constexpr std::string_view kMethod = "POST ";
  if (!request_line.starts_with(kMethod)) return std::nullopt;
  request_line.remove_prefix(kMethod.size());
  for (const auto& [path, operation] : kPaths) {
    if (!request_line.starts_with(path)) continue;
    // The rest must be exactly a space and the version. "/browser HTTP/1.1" leaves "r HTTP/1.1"
    // and is refused, and so is a path followed by a query.
    const std::string_view version = request_line.substr(path.size());
    if (version == " HTTP/1.1" || version == " HTTP/1.0") return operation;
  }
  return std::nullopt;
}

std::optional<std::size_t> body_size_of(std::optional<std::string_view> content_length) {
  if (!content_length) return std::nullopt;
  std::string_view digits = *content_length;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would read "12a" as 12 and stop there. A second "+" is refused here too.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;  // too large
  // 262144 passes and 262145 does not. Zero is refused, so a request without a body never reaches
  // a handler.
  if (size == 0 || size > kBodyLimit) return std::nullopt;
  return size;
}

std::expected<AcceptedHead, Refusal> check_request_head(std::string_view head, std::string_view token,
                                                        ServedOperations served) {
  if (!platform::is_valid_utf8(head)) return std::unexpected(Refusal{400, "header is not utf-8"});
  const auto lines = split_lines(head);
  // Leaves out the request line, so that it cannot be taken for a header.
  const std::span<const std::string_view> header_lines(lines.begin() + 1, lines.end());
  // The token first: without it nobody learns which routes exist.
  if (!is_authorized(find_header(header_lines, "authorization"), token))
    return std::unexpected(Refusal{401, "unauthorized"});
  const auto operation = route_of(lines.front());
  if (!operation) return std::unexpected(Refusal{404, "not found"});
  // A known route that is switched off also answers 404, but names the operation; the caller has
  // already shown the token.
  if (!is_served(*operation, served))
    return std::unexpected(Refusal{404, "this shell does not serve " + std::string(operation_name(*operation))});
  const auto size = body_size_of(find_header(header_lines, "content-length"));
  if (!size) return std::unexpected(Refusal{400, "bad body size"});
  return AcceptedHead{*operation, *size};
}

// The text ends with the blank line, so the body can be sent straight after it. body_length counts
// bytes, not characters.
std::string response_head(int status, std::string_view content_type, std::size_t body_length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
         "\r\nContent-Type: " + std::string(content_type) + "\r\nContent-Length: " +
         std::to_string(body_length) + "\r\nConnection: close\r\n\r\n";
}

std::string error_body(std::string_view message) { return "{\"error\":" + json::quote(message) + "}"; }

std::expected<std::string, std::string> parse_settings_changed(std::string_view body) {
  // A repeated key is an error, so {"key":"a","key":"b"} is refused instead of one value being
  // picked. Other keys beside "key" are ignored.
  auto value = json::read_json(body, {.refuse_duplicate_keys = true});
  if (!value) return std::unexpected("bad request: " + value.error());
  if (!value->is_object()) return std::unexpected("bad request: the body must be a JSON object");
  const auto key = value->find("key");
  if (key == value->end()) return std::unexpected("bad request: missing key \"key\"");
  if (!key->is_string()) return std::unexpected("bad request: \"key\" must be a string");
  auto text = key->get<std::string>();
  // The limit counts bytes: 64 ASCII letters fit, but only 32 letters of two bytes each.
  if (text.empty() || text.size() > 64) return std::unexpected("bad key");
  return text;
}

}  // namespace vorel::render_shell
