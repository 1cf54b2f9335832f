// What every HTTP request of the update code shares (libcurl): the User-Agent, redirects,
// the connect time-out, the built-in root certificates, and the wording of its errors.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vorel::ota::fetch {

struct FreeCurl {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, FreeCurl>;

// libcurl's global set-up, once per process.
void ensure_curl();

// A GET of `url`: User-Agent, http and https only, up to 5 redirects, 15 s to connect,
// errors for status 400 and above, the built-in roots. `error_buffer` has CURL_ERROR_SIZE.
void configure_request(CURL* handle, const std::string& url, char* error_buffer);

// url + ": HTTP " + status, or url + ": " + the client's text.
std::string request_error(CURL* handle, const std::string& url, CURLcode result, const char* error_buffer);

}  // namespace vorel::ota::fetch
