/*
 * Performs blocking HTTP GETs with libcurl and collects the body in memory up to a limit. Each
 * call of get makes its own handle, body and error buffer, applies the shared options and then its
 * own, and lets receive append chunks while the transfer runs. A transfer that receive stops at
 * the limit counts as success with a cut body; other failures become a message that starts with
 * the address. The one-time libcurl set-up is the only state that calls share.
 */
#include "ota/fetch/fetcher.h"

#include <algorithm>

#include <curl/curl.h>

#include "config/version.h"
#include "ota/fetch/http_request.h"

#include <memory>
#include <mutex>

namespace vorel::ota::fetch {

namespace {

struct Body {
  // Borrowed from get, so that receive can ask for the announced length.
  CURL* handle = nullptr;
  uint64_t limit = 0;
  std::string bytes;
  bool cut = false;  // the limit was reached and the rest left unread
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  std::size_t length = size * count;
  // Until bytes are stored, the announced length is used to reserve the buffer, sparing a large
  // body repeated regrowth. It is -1 when unknown, and the cap at the limit keeps an oversized
  // announcement from claiming more memory.
  if (body.bytes.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(body.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) body.bytes.reserve(static_cast<std::size_t>(std::min<uint64_t>(
                           static_cast<uint64_t>(announced), body.limit)));
  }
  // The stored size never exceeds the limit, so this cannot wrap. With a limit of 10 and 8 bytes
  // stored, a chunk of 5 has room for 2: those are kept and the transfer ends. A body of exactly
  // 10 bytes passes uncut.
  uint64_t room = body.limit - body.bytes.size();
  if (length > room) {
    body.bytes.append(data, static_cast<std::size_t>(room));
    body.cut = true;
    return 0;  // ends the transfer: nothing beyond the limit is read
  }
  body.bytes.append(data, length);
  return length;
}

// The fetcher's own options on top of the shared ones.
void configure(CURL* handle, const std::string& url, Body& body, char* error_buffer) {
  configure_request(handle, url, error_buffer);
  // libcurl has no per-read time-out; a transfer that moves nothing for 60 seconds is the
  // same thing for a GET (its request is a few hundred bytes, sent in one write).
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
}

}  // namespace

std::string user_agent() { return "Vorel/" + std::string(config::kShellVersion); }

void ensure_curl() {
  static std::once_flag once;
  // Requests may start on several threads at once; call_once makes the later ones wait until the
  // set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void configure_request(CURL* handle, const std::string& url, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent().c_str());  // libcurl copies it
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
  // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Without this, the body of an error page would be returned as if it were the requested file.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Only the roots built into the shell: no bundle file, no certificate folder.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  std::string_view roots = builtin_ca_roots();
  // With NOCOPY libcurl keeps a pointer to the certificate bytes, so they must stay in place while
  // the handle is in use.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

std::string request_error(CURL* handle, const std::string& url, CURLcode result, const char* error_buffer) {
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return url + ": HTTP " + std::to_string(status);
  }
  // The buffer stays empty when libcurl has no detail to add, which is why get zeroes it first.
  return url + ": " + (error_buffer[0] ? error_buffer : curl_easy_strerror(result));
}

HttpsFetcher::HttpsFetcher(uint64_t body_limit) : body_limit_(body_limit) {}

std::expected<std::string, std::string> HttpsFetcher::get(std::string_view url_view, uint64_t limit) const {
  std::string url(url_view);
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(url + ": not an http(s) url");
  ensure_curl();
  std::unique_ptr<CURL, FreeCurl> handle(curl_easy_init());
  if (!handle) return std::unexpected(url + ": the HTTP client cannot be created");

  Body body{handle.get(), std::min(body_limit_, limit), {}, false};
  char error_buffer[CURL_ERROR_SIZE] = {};
  configure(handle.get(), url, body, error_buffer);
  CURLcode result = curl_easy_perform(handle.get());

  // Both conditions matter: a write error without the cut flag is a real failure. The caller is
  // not told of the cut and must notice it by size or digest, as fetch_manifest does by asking for
  // one byte too many.
  if (result == CURLE_WRITE_ERROR && body.cut) return std::move(body.bytes);
  if (result != CURLE_OK) return std::unexpected(request_error(handle.get(), url, result, error_buffer));
  return std::move(body.bytes);
}

}  // namespace vorel::ota::fetch
