// The engine's pages answer a browser only with the page session cookie, which the shell puts
// into its own browser before the first load: the benchmarks' bare windows do the same, so
// that they load the same page the shell shows.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vorel::bench {

// Adds `name=value` for 127.0.0.1 (HttpOnly, SameSite=Strict, a session cookie) and loads
// `address` once the store has it.
inline void load_with_cookie(WebKitWebView* view, const std::string& name, const std::string& value,
                             const std::string& address) {
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  struct Load {
    WebKitWebView* view;
    std::string address;
  };
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* load = static_cast<Load*>(data);
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        webkit_web_view_load_uri(load->view, load->address.c_str());
        delete load;
      },
      new Load{view, address});
  soup_cookie_free(cookie);
}

}  // namespace vorel::bench
