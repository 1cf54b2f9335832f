#include "config/page_session.h"

#include <sodium.h>

#include <array>

#include "platform/hex.h"

namespace vorel::config {

namespace {

constexpr std::string_view kLabel = "vorel page session 1";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string page_session_value(std::string_view token) {
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return platform::hex_lower(mac);
}

bool same_secret(std::string_view offered, std::string_view expected) {
  if (expected.empty()) return false;
  // Every offered byte is looked at, paired with the expected text taken round and round, so
  // neither the place of the first difference nor the expected length shows in the time.
  unsigned difference = offered.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < offered.size(); ++i)
    difference |= static_cast<unsigned char>(offered[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  return difference == 0;
}

bool has_page_session(std::string_view cookie_header, std::string_view token) {
  if (token.empty()) return false;
  const std::string expected = page_session_value(token);
  int matching = 0, named = 0;
  while (!cookie_header.empty()) {
    const auto end = cookie_header.find(';');
    const std::string_view pair = trimmed(cookie_header.substr(0, end));
    cookie_header.remove_prefix(end == std::string_view::npos ? cookie_header.size() : end + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos || trimmed(pair.substr(0, equals)) != kPageSessionCookie) continue;
    ++named;
    if (same_secret(trimmed(pair.substr(equals + 1)), expected)) ++matching;
  }
  // A second cookie of this name can only have been planted by someone else.
  return named == 1 && matching == 1;
}

}  // namespace vorel::config
