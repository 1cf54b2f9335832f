// Browse jobs: a short script run in a hidden page of one of the allowed stock-photo sites
// until it yields a value or its time is up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "render_shell/page_worker.h"

namespace vorel::render_shell {

inline constexpr std::size_t kScriptLimit = 65536;
inline constexpr uint64_t kShortestJobMs = 1000;
inline constexpr uint64_t kLongestJobMs = 60000;
inline constexpr unsigned kMostJobs = 4;

struct BrowseRequest {
  std::string url;
  std::string script;
  uint64_t timeout_ms = 0;
};

// The allowed sites' registrable domains, in the build's order.
const std::vector<std::string>& browse_domains();

// Reads a /browse body: an object with `url`, `script` and `timeoutMs`, none twice. The
// error is the 400 answer's text ("bad request: ...").
std::expected<BrowseRequest, std::string> parse_browse_request(std::string_view body);

// True when `url` is an https page of one of `domains` or of a subdomain of one: no port,
// no user information, no bracketed host.
bool is_allowed_url(std::string_view url, const std::vector<std::string>& domains);

// The first rule the request breaks, as the 400 answer's text, or nothing.
std::optional<std::string> check_browse_request(const BrowseRequest& request,
                                                const std::vector<std::string>& domains);

struct BrowseResult {
  bool ok = false;
  nlohmann::ordered_json value;   // when ok
  std::optional<std::string> error;
  std::string title;
  std::string text;               // left out of the answer when empty
};

// The answer's JSON: ok, value or reason, error, title, text, in that order.
std::string browse_result_json(const BrowseResult& result);

// The script that the page runs on every poll, with the caller's script inside.
std::string page_script(std::string_view script);

// Takes a fresh page id, opens the page, polls the script, and always closes the page it
// opened.
BrowseResult run_browse_job(const BrowseRequest& request, PageWorker& pages);

}  // namespace vorel::render_shell
