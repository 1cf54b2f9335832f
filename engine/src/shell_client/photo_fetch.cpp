/*
 * Fetches one photo over https with libcurl, checking the first address and each redirect's
 * against the allowed hosts before a request goes out. fetch_photo loops over hops: photo_address
 * splits the current address into host and target, a fresh curl handle makes one request, and the
 * outcome either ends the fetch or supplies the next address. The callbacks on_head and on_body
 * share a Transfer with the loop; they stop a transfer by returning 0. Because curl then reports
 * only a generic write error, the loop looks at the size flags and the HTTP status before it
 * interprets curl's result code. One deadline spans all hops.
 */
#include "shell_client/photo_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "designs/outside_text.h"
#include "platform/env.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PhotoFetchError::Kind;

// Changes ASCII letters only and ignores the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // The size check has to come first, since std::equal reads prefix.size() characters from text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

struct PhotoAddress {
  std::string host;    // one of kPhotoHosts
  std::string target;  // the path and query, as sent
};

// The request target as it goes on the wire: what a browser would send for the address,
// spaces and bytes outside ASCII percent-encoded, everything else as the site wrote it.
std::string wire_target(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : target) {
    // The unsigned value keeps bytes from 0x80 up out of the control range and makes the shift a
    // valid index: 0xC3 becomes "%C3". A "%" is left alone, so an address that is already encoded
    // is not encoded twice.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  // An address may go straight from host to query: "?w=200" becomes "/?w=200", and an empty target
  // becomes "/".
  return out.empty() || out.front() != '/' ? "/" + out : out;
}

std::optional<PhotoAddress> photo_address(std::string_view address) {
  if (!starts_with_nocase(address, "https://")) return std::nullopt;
  std::string normalised = "https://" + std::string(address.substr(8));
  if (!is_https_address(normalised)) return std::nullopt;
  std::string_view rest = std::string_view(normalised).substr(8);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  // Text before an "@" is a user name, not the host, so an allowed host name placed there must not
  // count.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(authority.substr(0, authority.find(':')));
  // Only an explicit ":443" may follow the host; ":8443" or a bare ":" is refused.
  if (host.size() < authority.size() && authority.substr(host.size()) != ":443") return std::nullopt;
  std::transform(host.begin(), host.end(), host.begin(), lower);
  // The match is on the whole name, so a subdomain of a listed host, or a listed name with more
  // text after it, is refused.
  if (std::find(kPhotoHosts.begin(), kPhotoHosts.end(), host) == kPhotoHosts.end()) return std::nullopt;
  std::string_view target = rest.substr(authority_end);
  // A fragment is never part of an HTTP request; without a "#", find gives npos and the whole
  // target stays.
  target = target.substr(0, target.find('#'));
  return PhotoAddress{std::move(host), wire_target(target)};
}


#if VOREL_BROWSE_TEST_HOOKS
// Tests route the photo hosts through a local HTTPS site (tests/support/browse_site.py) and
// trust only its certificate. A build without VOREL_BROWSE_TEST_HOOKS carries none of this.
void apply_test_route(CURL* curl) {
  if (auto proxy = platform::env_var("VOREL_TEST_PHOTO_PROXY"); proxy && !proxy->empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, ("http://" + *proxy).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (auto ca = platform::env_var("VOREL_TEST_PHOTO_CA"); ca && !ca->empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
}
#endif

// A site's head is a few hundred bytes; one that sends more than this is not sending a photo.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct FreeCurl {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct FreeList {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one request of a hop gathers as it goes.
struct Transfer {
  std::size_t max_bytes = 0;
  std::size_t head_bytes = 0;
  bool head_too_large = false, body_too_large = false, not_the_photo = false;
  std::string body;
  // Not owned; on_body asks this handle for the response status.
  CURL* curl = nullptr;
};

std::size_t on_head(char*, std::size_t, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // libcurl hands over the head line by line, so the limit applies to the running sum.
  transfer.head_bytes += size;
  if (transfer.head_bytes > kMaxHeadBytes) {
    transfer.head_too_large = true;
    return 0;  // ends the transfer
  }
  return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {  // a redirect's or an error's body is not wanted
    transfer.not_the_photo = true;
    return 0;
  }
  // Subtracting cannot wrap, because the body never grows past max_bytes. With a limit of 100 and
  // 90 bytes held, a chunk of 10 fits and one of 11 ends the transfer.
  if (size > transfer.max_bytes - transfer.body.size()) {
    transfer.body_too_large = true;
    return 0;
  }
  transfer.body.append(data, size);
  return size;
}

PhotoFetchError error(Kind kind, std::string message) { return {kind, std::move(message)}; }

std::string seconds_text(std::chrono::milliseconds duration) {
  // Rounds up to whole seconds: 1500 ms reads "2 s", 15000 ms reads "15 s".
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

}  // namespace

bool is_photo_address(std::string_view address) { return photo_address(address).has_value(); }

std::string_view photo_error_code(PhotoFetchError::Kind kind) {
  switch (kind) {
    case Kind::Refused: return "refused";
    case Kind::Offline: return "offline";
    case Kind::TimedOut: return "timeout";
    case Kind::TooLarge: return "too-large";
    case Kind::NotImage: return "not-image";
    case Kind::Failed: break;
  }
  return "failed";
}

std::expected<std::string, PhotoFetchError> fetch_photo(std::string_view address, const PhotoFetchLimits& limits) {
  // Taken once, before the loop, so redirects share the time instead of each getting a new
  // allowance.
  const auto deadline = Clock::now() + limits.total;
  const std::string too_large = "This photo is larger than " + std::to_string(limits.max_bytes >> 20) +
                                " MiB, the most a design can use.";
  const std::string too_slow = "The photo site did not send the photo within " + seconds_text(limits.total) + ".";
  std::string current(address);
  // Only a redirect starts another pass; every other outcome returns.
  for (int hop = 0;; ++hop) {
    auto target = photo_address(current);
    if (!target)
      return std::unexpected(error(Kind::Refused, hop == 0 ? "Vorel fetches photos only from the photo sites' image hosts over https."
                                                           : "The photo site sent the photo on to an address Vorel does not fetch from."));
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Must stay ahead of the options below: libcurl takes a timeout of 0 to mean no limit.
    if (remaining.count() <= 0) return std::unexpected(error(Kind::TimedOut, too_slow));
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, FreeCurl> curl(curl_easy_init());
    if (!curl) return std::unexpected(error(Kind::Failed, "Cannot fetch the photo: the HTTPS client did not start."));
    // Built from the checked parts rather than from the original text, so curl contacts exactly
    // the host that was checked, on the default port.
    const std::string url = "https://" + target->host + target->target;
    std::unique_ptr<curl_slist, FreeList> headers(curl_slist_append(nullptr, "Accept: image/*"));
    Transfer transfer{limits.max_bytes, 0, false, false, false, {}, curl.get()};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vorel");
    // curl does not copy this list, so headers has to live until the transfer is over.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // With 10 s left of the total, connecting gets 10 s even if its own limit is 15 s.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connect, remaining).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));  // the head and body too
    // Stops a transfer whose announced length is too large; on_body catches one that announces
    // none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_head);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
#if VOREL_BROWSE_TEST_HOOKS
    apply_test_route(c);
#endif
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.body_too_large || result == CURLE_FILESIZE_EXCEEDED) return std::unexpected(error(Kind::TooLarge, too_large));
    if (result == CURLE_OPERATION_TIMEDOUT) {
      double connect_time = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connect_time);
      // No connection was made and the connect limit was the shorter one, so that limit ran out;
      // otherwise it was the total.
      if (connect_time <= 0 && limits.connect < remaining)
        return std::unexpected(error(Kind::TimedOut, "The photo site did not answer within " + seconds_text(limits.connect) + "."));
      return std::unexpected(error(Kind::TimedOut, too_slow));
    }
    if (transfer.head_too_large)
      return std::unexpected(error(Kind::Failed, "The photo site sent a head of more than " +
                                                     std::to_string(kMaxHeadBytes / 1024) + " KiB instead of the photo."));
    // Comes before the switch on result because on_body aborts a redirect's body, which makes curl
    // report an error for a normal redirect.
    if (status >= 300 && status < 400) {
      char* next = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return std::unexpected(error(Kind::Failed, "The photo site answered " + std::to_string(status) + " without saying where to."));
      // With a maximum of 3, hops 0 to 3 make up to four requests, and a redirect on hop 3 is an
      // error.
      if (hop == kMaxPhotoRedirects)
        return std::unexpected(error(Kind::Failed, "The photo site sent the photo on too many times (more than " +
                                                       std::to_string(kMaxPhotoRedirects) + ")."));
      // The string belongs to the curl handle, which is freed at the end of this pass, so it is
      // copied here.
      current = next;
      continue;
    }
    // Status 0 means no response arrived; the switch below then explains why.
    if (status != 0 && status != 200)
      return std::unexpected(error(Kind::Failed, "The photo site answered " + std::to_string(status) + " instead of the photo."));
    switch (result) {
      case CURLE_OK: break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        return std::unexpected(error(Kind::Offline, "Cannot reach the photo site: the computer seems to be offline."));
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
        return std::unexpected(error(Kind::Failed, std::string("The photo site's certificate could not be verified (") +
                                                       (error_text[0] ? error_text : curl_easy_strerror(result)) + ")."));
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
        return std::unexpected(error(Kind::Failed, "The photo site broke off the transfer."));
      default:
        return std::unexpected(error(Kind::Failed, std::string("Cannot fetch the photo: ") +
                                                       (error_text[0] ? error_text : curl_easy_strerror(result)) + "."));
    }
    std::string body = std::move(transfer.body);
    // The bytes themselves decide, whatever content type the site declared.
    if (!image_type_of(body))
      return std::unexpected(error(Kind::NotImage, "The photo site did not send a picture (PNG, JPEG, GIF, WebP or SVG)."));
    return body;
  }
}

}  // namespace vorel::engine_program
