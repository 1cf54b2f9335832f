/*
 * Decides whether a request carries a credential and which paths ask for one, and supplies the
 * policy and the page that go with web answers. Nothing is kept between calls: the token comes in
 * as an argument each time.
 */
#include "server/access.h"

#include <string>

#include "config/page_session.h"

namespace vorel::engine_program {

bool bearer_matches(std::string_view header_value, std::string_view token) {
  // Without this an unset token would be matched by a bare "Bearer ".
  if (token.empty()) return false;
  return config::same_secret(header_value, "Bearer " + std::string(token));
}

bool has_credential(const httplib::Request& request, std::string_view token) {
  // An Authorization header settles the matter alone: with a wrong token in it, a valid cookie is
  // not looked at.
  if (request.has_header("Authorization"))
    return bearer_matches(request.get_header_value("Authorization"), token);
  // A browser sends one Cookie header; several are refused rather than guessed at.
  if (request.get_header_value_count("Cookie") != 1) return false;
  return config::has_page_session(request.get_header_value("Cookie"), token);
}

// The slash keeps a path such as "/apix" out of the match.
bool needs_credential(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

// The argument only completes frame-ancestors, which therefore has to stay the last directive.
std::string page_security_policy(bool app_page) {
  return std::string(
             "default-src 'self'; script-src 'self'; connect-src 'self'; "
             "img-src 'self' data: blob: https://images.unsplash.com https://plus.unsplash.com "
             "https://images.pexels.com https://cdn.pixabay.com; "
             "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' data: blob:; "
             "object-src 'none'; frame-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors ") +
         (app_page ? "'none'" : "'self'");
}

// The view points at a literal, so it stays valid for the whole run.
std::string_view open_the_app_page() {
  return "<!doctype html>\n"
         "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Vorel</title></head>\n"
         "<body style=\"font: 16px/1.5 system-ui, sans-serif; margin: 4em auto; max-width: 34em; padding: 0 1em\">\n"
         "<h1>Vorel is running</h1>\n"
         "<p>This address belongs to the Vorel app. Open Vorel to see and edit your designs.</p>\n"
         "<p lang=\"vi\">Địa chỉ này thuộc về ứng dụng Vorel. Hãy mở Vorel để xem và chỉnh sửa thiết kế của bạn.</p>\n"
         "</body></html>\n";
}

}  // namespace vorel::engine_program
