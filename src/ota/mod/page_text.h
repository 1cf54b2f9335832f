// The text the page shows for an update failure: the message without its addresses.
#pragma once

#include <string>
#include <string_view>

namespace vorel::ota::mod {

// Splits at every ": ", drops the pieces that start with "http://" or "https://" and joins
// the rest with ": "; the whole message when nothing is left.
// "https://x/api/update/linux-x64.json: HTTP 404" reads "HTTP 404".
std::string page_error_text(std::string_view message);

}  // namespace vorel::ota::mod
