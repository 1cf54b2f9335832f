#include "shell_client/photo_fetch.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "designs/outside_text.h"
#include "platform/env.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PhotoFetchError::Kind;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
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
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out.empty() || out.front() != '/' ? "/" + out : out;
}

std::optional<PhotoAddress> photo_address(std::string_view address) {
  if (!starts_with_nocase(address, "https://")) return std::nullopt;
  std::string normalised = "https://" + std::string(address.substr(8));
  if (!is_https_address(normalised)) return std::nullopt;
  std::string_view rest = std::string_view(normalised).substr(8);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(authority.substr(0, authority.find(':')));
  if (host.size() < authority.size() && authority.substr(host.size()) != ":443") return std::nullopt;
  std::transform(host.begin(), host.end(), host.begin(), lower);
  if (std::find(kPhotoHosts.begin(), kPhotoHosts.end(), host) == kPhotoHosts.end()) return std::nullopt;
  std::string_view target = rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  return PhotoAddress{std::move(host), wire_target(target)};
}

// Where a redirect's Location leads from `from`, as an absolute address (still to be
// checked like the first one).
std::string resolve_location(const PhotoAddress& from, std::string_view location) {
  location = trimmed(location);
  if (location.starts_with("//")) return "https:" + std::string(location);
  if (location.starts_with("/")) return "https://" + from.host + std::string(location);
  // An absolute address of any scheme stays as it is (and only https passes the check).
  const auto colon = location.find(':');
  if (colon != std::string_view::npos && location.find_first_of("/?#") > colon) return std::string(location);
  std::string_view path = from.target.substr(0, from.target.find('?'));
  return "https://" + from.host + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

#if VOREL_BROWSE_TEST_HOOKS
// Tests route the photo hosts through a local HTTPS site (tests/support/browse_site.py) and
// trust only its certificate. A build without VOREL_BROWSE_TEST_HOOKS carries none of this.
void apply_test_route(httplib::SSLClient& client) {
  if (auto proxy = platform::env_var("VOREL_TEST_PHOTO_PROXY"); proxy && !proxy->empty()) {
    const auto colon = proxy->rfind(':');
    int port = 0;
    if (colon != std::string::npos)
      std::from_chars(proxy->data() + colon + 1, proxy->data() + proxy->size(), port);
    if (port > 0) client.set_proxy(proxy->substr(0, colon), port);
  }
  if (auto ca = platform::env_var("VOREL_TEST_PHOTO_CA"); ca && !ca->empty()) client.set_ca_cert_path(*ca);
}
#endif

PhotoFetchError error(Kind kind, std::string message) { return {kind, std::move(message)}; }

std::string seconds_text(std::chrono::milliseconds duration) {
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
  const auto deadline = Clock::now() + limits.total;
  const std::string too_large = "This photo is larger than " + std::to_string(limits.max_bytes >> 20) +
                                " MiB, the most a design can use.";
  const std::string too_slow = "The photo site did not send the photo within " + seconds_text(limits.total) + ".";
  std::string current(address);
  for (int hop = 0;; ++hop) {
    auto target = photo_address(current);
    if (!target)
      return std::unexpected(error(Kind::Refused, hop == 0 ? "Vorel fetches photos only from the photo sites' image hosts over https."
                                                           : "The photo site sent the photo on to an address Vorel does not fetch from."));
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return std::unexpected(error(Kind::TimedOut, too_slow));
    httplib::SSLClient client(target->host, 443);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(std::min(limits.connect, remaining));
    client.set_read_timeout(remaining);
    client.set_write_timeout(remaining);
    client.set_keep_alive(false);
    client.set_follow_location(false);
    client.set_decompress(false);
    client.set_url_encode(false);
#if VOREL_BROWSE_TEST_HOOKS
    apply_test_route(client);
#endif
    enum class Stop { None, Redirect, Status, TooLarge, TimedOut } stop = Stop::None;
    int status = 0;
    std::string location;
    std::string body;
    const httplib::Headers headers = {{"User-Agent", "Vorel"}, {"Accept", "image/*"}};
    const auto started = Clock::now();
    auto result = client.Get(
        target->target, headers,
        [&](const httplib::Response& response) {
          status = response.status;
          if (status >= 300 && status < 400 && response.has_header("Location")) {
            location = response.get_header_value("Location");
            stop = Stop::Redirect;
            return false;
          }
          if (status != 200) {
            stop = Stop::Status;
            return false;
          }
          // A length beyond the cap is refused before a byte of the body is read.
          const std::string length = response.get_header_value("Content-Length");
          std::uint64_t declared = 0;
          if (!length.empty() && std::from_chars(length.data(), length.data() + length.size(), declared).ec == std::errc() &&
              declared > limits.max_bytes) {
            stop = Stop::TooLarge;
            return false;
          }
          return true;
        },
        [&](const char* data, std::size_t size) {
          if (Clock::now() >= deadline) {
            stop = Stop::TimedOut;
            return false;
          }
          if (size > limits.max_bytes - body.size()) {
            stop = Stop::TooLarge;
            return false;
          }
          body.append(data, size);
          return true;
        });
    switch (stop) {
      case Stop::Redirect:
        if (hop == kMaxPhotoRedirects)
          return std::unexpected(error(Kind::Failed, "The photo site sent the photo on too many times (more than " +
                                                         std::to_string(kMaxPhotoRedirects) + ")."));
        current = resolve_location(*target, location);
        continue;
      case Stop::Status:
        return std::unexpected(error(Kind::Failed, "The photo site answered " + std::to_string(status) + " instead of the photo."));
      case Stop::TooLarge: return std::unexpected(error(Kind::TooLarge, too_large));
      case Stop::TimedOut: return std::unexpected(error(Kind::TimedOut, too_slow));
      case Stop::None: break;
    }
    switch (result.error()) {
      case httplib::Error::Success: break;
      case httplib::Error::Connection:
        return std::unexpected(error(Kind::Offline, "Cannot reach the photo site: the computer seems to be offline."));
      case httplib::Error::ConnectionTimeout:
        return std::unexpected(error(Kind::TimedOut, "The photo site did not answer within " +
                                                         seconds_text(std::min(limits.connect, remaining)) + "."));
      case httplib::Error::SSLServerVerification:
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
        return std::unexpected(error(Kind::Failed, "The photo site's certificate could not be verified (" +
                                                       httplib::to_string(result.error()) + ")."));
      case httplib::Error::Read:
        // A read that waited as long as the fetch had left is the fetch's time running out.
        if (Clock::now() - started >= remaining - std::chrono::milliseconds(50))
          return std::unexpected(error(Kind::TimedOut, too_slow));
        return std::unexpected(error(Kind::Failed, "The photo site broke off the transfer."));
      default:
        return std::unexpected(error(Kind::Failed, "Cannot fetch the photo: " + httplib::to_string(result.error()) + "."));
    }
    if (!image_type_of(body))
      return std::unexpected(error(Kind::NotImage, "The photo site did not send a picture (PNG, JPEG, GIF, WebP or SVG)."));
    return body;
  }
}

}  // namespace vorel::engine_program
