// Every HTTP GET of the update code goes through a Fetcher, so that the update driver can
// be run against a substitute.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorel::ota::fetch {

// The most bytes of one body that are read (and the most bytes that one decode produces).
// Whole payloads are held in memory; this bounds what one install can take.
inline constexpr uint64_t kMaxBodyBytes = 1'500'000'000;

// "Vorel/" + the shell's version.
std::string user_agent();

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The body of a GET, cut after `limit` bytes, or a message that starts with the address.
  virtual std::expected<std::string, std::string> get(std::string_view url, uint64_t limit) const = 0;
  std::expected<std::string, std::string> get(std::string_view url) const { return get(url, kMaxBodyBytes); }
};

// The shell's HTTPS client (libcurl): User-Agent "Vorel/<version>", up to 5 redirects (http and
// https only), 15 s to connect, a transfer that stalls for 60 s fails, certificates checked
// against the roots built into the shell (never the system's store), plain http allowed.
// Errors: url + ": not an http(s) url"; url + ": HTTP " + status for status 400 and above;
// url + ": " + the client's text for anything else. A body longer than the limit is cut at
// the limit (the lower of the call's and the fetcher's) without reading the rest.
// Holds no per-request state: usable from any thread, one request per call.
class HttpsFetcher final : public Fetcher {
 public:
  // `body_limit` is lowered only by tests.
  explicit HttpsFetcher(uint64_t body_limit = kMaxBodyBytes);
  using Fetcher::get;
  std::expected<std::string, std::string> get(std::string_view url, uint64_t limit) const override;

 private:
  uint64_t body_limit_;
};

// The root certificates (PEM) compiled in at build time from the system's CA bundle.
std::string_view builtin_ca_roots();

}  // namespace vorel::ota::fetch
