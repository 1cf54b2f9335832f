#include "shell_client/photo_search.h"

#include <algorithm>
#include <set>

#include "designs/design_elements.h"
#include "designs/outside_text.h"
#include "json/read.h"
#include "platform/percent.h"
#include "platform/utf8.h"

namespace vorel::engine_program {

namespace {

constexpr std::size_t kMaxQueryBytes = 200;
constexpr std::size_t kMaxPhotos = 30;
// kReadTimeout is derived from this by whole-number division: 20000 / 1000 + 40 gives 60 seconds,
// and a part of a second would be dropped.
constexpr int kJobTimeoutMs = 20000;
// The shell may take the job's time and up to about half a minute more to answer.
constexpr auto kReadTimeout = std::chrono::seconds(kJobTimeoutMs / 1000 + 40);
// Far more than 30 tiles and a page title take; a larger answer is not one we asked for.
constexpr std::size_t kMaxAnswerBytes = 4u << 20;
// What of a shell's error text reaches the page.
constexpr std::size_t kMaxErrorBytes = 300;

// The order must match the values of PhotoSite: site_name indexes this array by the enumerator,
// and parse_photo_query casts a found index back to one.
constexpr std::string_view kSiteNames[] = {"unsplash", "pexels", "pixabay"};

std::string_view site_name(PhotoSite site) { return kSiteNames[static_cast<int>(site)]; }

using Kind = PhotoSearchError::Kind;

PhotoSearchError failed(std::string message, Kind kind = Kind::Failed) { return {kind, std::move(message)}; }

// What the browser's networking says when a page cannot be fetched at all; the browser shows
// that text alone, without a title, in place of the page.
constexpr std::string_view kLoadFailures[] = {
    "error resolving",     "could not connect",   "connection terminated", "connection refused",
    "network is unreachable", "temporary failure in name resolution", "name or service not known",
    "no route to host",    "unacceptable tls certificate",
};
// The page script's own word for "no tiles yet", and what the shell says when the browser
// itself is too slow to answer.
constexpr std::string_view kNothingYet = "nothing yet";
constexpr std::string_view kWebviewSlow = "the webview did not answer";
// A failed load's page is one line; a site's page is far longer.
constexpr std::size_t kMaxLoadFailureBytes = 600;

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

bool is_load_failure_page(std::string_view title, std::string_view text) {
  if (!trimmed(title).empty() || trimmed(text).empty() || text.size() > kMaxLoadFailureBytes) return false;
  const std::string lowered = lower_ascii(text);
  return std::any_of(std::begin(kLoadFailures), std::end(kLoadFailures),
                     [&](std::string_view failure) { return lowered.find(failure) != std::string::npos; });
}

std::string text_of(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? std::string(trimmed(object[key].get_ref<const std::string&>())) : "";
}

// A job that ended without a list: why, from what the page showed when its time was up.
PhotoSearchError empty_page(const Json& answer, std::optional<std::string> error_text) {
  const std::string title = text_of(answer, "title"), text = text_of(answer, "text");
  const std::string error = error_text.value_or("");
  if (is_load_failure_page(title, text))
    return failed("The search page could not be loaded: " + json::excerpt(text, kMaxErrorBytes), Kind::Offline);
  if (error == kWebviewSlow) return failed(error, Kind::TimedOut);
  if (!error.empty() && error != kNothingYet) return failed(error, Kind::SiteChanged);  // the script broke on the page
  if (title.empty() && text.empty()) return failed("The search page showed nothing in time.", Kind::TimedOut);
  return failed(error.empty() || error == kNothingYet ? "No photos were found in time." : error, Kind::SiteChanged);
}

// The tiles the page gave: each one checked, the rest dropped.
std::expected<Json, PhotoSearchError> photos_of(const Json& value, PhotoSite site) {
  if (!value.is_array()) return std::unexpected(failed("The search page gave no list of photos.", Kind::SiteChanged));
  Json photos = Json::array();
  std::set<std::string> links;
  for (const Json& tile : value) {
    if (photos.size() == kMaxPhotos) break;
    if (!tile.is_object()) continue;
    auto text_of = [&tile](const char* key) -> std::string {
      return tile.contains(key) && tile[key].is_string() ? tile[key].get<std::string>() : "";
    };
    std::string image = text_of("image"), link = text_of("link"), author = text_of("author");
    if (!is_https_address(image) || !is_https_address(link) || !links.insert(link).second) continue;
    // A name is shown as one line of text.
    std::replace_if(author.begin(), author.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
    photos.push_back({{"image", image},
                      {"author", std::string(trimmed(cut_utf8(author, kMaxAuthorBytes)))},
                      {"link", link},
                      {"site", site_name(site)}});
  }
  return Json{{"site", site_name(site)}, {"photos", std::move(photos)}};
}

// The shell's answer: its value when the job gave one, else the reason as the page should
// read it.
std::expected<Json, PhotoSearchError> value_of(const ShellAnswer& answer) {
  auto parsed = json::read_ordered_json(answer.body);
  const bool object = parsed && parsed->is_object();
  auto error_text = [&]() -> std::optional<std::string> {
    if (!object || !parsed->contains("error") || !(*parsed)["error"].is_string()) return std::nullopt;
    auto text = std::string(trimmed((*parsed)["error"].get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return json::excerpt(text, kMaxErrorBytes);
  };
  if (answer.status != 200)
    return std::unexpected(failed(error_text().value_or("The desktop app answered HTTP " +
                                                        std::to_string(answer.status) + ".")));
  if (!object || !parsed->contains("ok") || !(*parsed)["ok"].is_boolean())
    return std::unexpected(failed("The desktop app gave an answer that could not be read."));
  if (!(*parsed)["ok"].get<bool>()) return std::unexpected(empty_page(*parsed, error_text()));
  if (!parsed->contains("value"))
    return std::unexpected(failed("The search page gave no list of photos.", Kind::SiteChanged));
  return std::move((*parsed)["value"]);
}

}  // namespace

std::string_view error_code(PhotoSearchError::Kind kind) {
  switch (kind) {
    case Kind::Unavailable: return "needs-desktop";
    case Kind::Offline: return "offline";
    case Kind::SiteChanged: return "site-changed";
    case Kind::TimedOut: return "timeout";
    case Kind::ShellUnreachable: return "shell-unreachable";
    case Kind::Failed: break;
  }
  return "failed";
}

std::expected<PhotoQuery, std::string> parse_photo_query(std::string_view text,
                                                         std::optional<std::string_view> site) {
  PhotoQuery query;
  query.text = std::string(trimmed(text));
  // Measured after trimming and in bytes, not characters: 100 two-byte letters just fit.
  if (query.text.empty() || query.text.size() > kMaxQueryBytes)
    return std::unexpected("the query must hold 1 to " + std::to_string(kMaxQueryBytes) + " bytes");
  if (!platform::is_valid_utf8(query.text)) return std::unexpected("the query is not UTF-8 text");
  if (site) {
    auto found = std::find(std::begin(kSiteNames), std::end(kSiteNames), *site);
    if (found == std::end(kSiteNames))
      return std::unexpected("the site must be unsplash, pexels or pixabay, not " + json::quote(json::excerpt(*site)));
    // With no site given, the query keeps PhotoQuery's default.
    query.site = static_cast<PhotoSite>(found - std::begin(kSiteNames));
  }
  return query;
}

std::string search_page_address(const PhotoQuery& query) {
  auto segment = platform::percent_encode(query.text);
  switch (query.site) {
    case PhotoSite::Pexels: return "https://www.pexels.com/search/" + segment + "/";
    case PhotoSite::Pixabay: return "https://pixabay.com/images/search/" + segment + "/";
    case PhotoSite::Unsplash: break;
  }
  // Placed after the switch so that every path returns an address.
  return "https://unsplash.com/s/photos/" + segment;
}

PhotoSearch::PhotoSearch(const std::optional<RenderShell>& shell, const std::vector<std::string>& shell_ops) {
  // A shell that does not list "browse" is treated as no shell, and search then answers
  // Unavailable without contacting it.
  if (shell && std::find(shell_ops.begin(), shell_ops.end(), "browse") != shell_ops.end()) shell_ = shell;
}

std::expected<Json, PhotoSearchError> PhotoSearch::search(const PhotoQuery& query) const {
  if (!shell_) return std::unexpected(PhotoSearchError{PhotoSearchError::Kind::Unavailable, "no render service"});
  Json job = {{"url", search_page_address(query)}, {"script", photo_tiles_script()}, {"timeoutMs", kJobTimeoutMs}};
  auto answer = post_to_shell(*shell_, "/browse", json_text(job), kReadTimeout, kMaxAnswerBytes);
  if (!answer)
    return std::unexpected(failed("The desktop app did not answer the search: " + answer.error(), Kind::ShellUnreachable));
  auto value = value_of(*answer);
  if (!value) return std::unexpected(value.error());
  return photos_of(*value, query.site);
}

}  // namespace vorel::engine_program
