// The page's session: the credential that the engine's own pages carry as a cookie. The
// page's scripts never see it (HttpOnly), and it is not the engine token itself, because
// cookies ignore ports and the token also opens /mcp. Both the shell, which puts the cookie
// into its browser, and the engine, which checks it, derive it from the token they share,
// so nothing new passes between them.
#pragma once

#include <string>
#include <string_view>

namespace vorel::config {

// The cookie's name.
inline constexpr std::string_view kPageSessionCookie = "vorel_session";

// HMAC-SHA-256 of a fixed label keyed with the engine token, as 64 lower-case hex digits.
std::string page_session_value(std::string_view token);

// Whether `cookie_header` (a Cookie request header, "a=1; b=2") holds the page session of
// `token`. Compared in constant time; a cookie of the same name that does not match, or
// several of them, never count.
bool has_page_session(std::string_view cookie_header, std::string_view token);

// Whether two texts are equal, in a time that depends only on the offered length (any
// secret compared with what a client offers: tokens, sessions).
bool same_secret(std::string_view offered, std::string_view expected);

}  // namespace vorel::config
