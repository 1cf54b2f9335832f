// Who may use the engine. It holds the user's designs and settings and listens on a port
// that every local user and every sandboxed app can reach, so everything but /health and the
// interface's static files answers only to one of two credentials:
//   - "Authorization: Bearer <token>", the token of VOREL_MCP_TOKEN (tools, the bridge, tests);
//   - the page session cookie (config/page_session.h), which the desktop shell puts into its
//     own browser before it shows the engine's pages.
// /mcp takes the token only.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace vorel::engine_program {

// Whether an Authorization header value is exactly "Bearer " + token, compared in a time
// that depends only on the length of the value offered.
bool bearer_matches(std::string_view header_value, std::string_view token);

// Whether the request carries the token or the page session of that token.
bool has_credential(const httplib::Request& request, std::string_view token);

// Whether a decoded request path needs a credential: the API, the live views and the
// pictures of designs, all under /api/.
bool needs_credential(std::string_view path);

// The content security policy of the engine's web answers: scripts and connections only to
// this origin, images also from data:, blob: and the stock-photo sites' image hosts, no
// plugins, frames only of this origin. The app's pages are never shown inside a frame; the
// interface's other files only inside its own.
std::string page_security_policy(bool app_page);

// The page that an app address shows without the page session (another browser, another
// user): what this is and where to open it, and nothing of the user's.
std::string_view open_the_app_page();

}  // namespace vorel::engine_program
