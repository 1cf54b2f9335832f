/*
 * Reroutes the hidden pages' traffic and accepts a test certificate, each switched by its own
 * environment variable read at the time of the call. The proxy goes on the data manager and the
 * certificate on the context built from it, before any page loads there. Without the build flag
 * the hooks compile to a no-op and a constant false.
 */
#include "render_shell/browse_test_hooks.h"

#if VOREL_BROWSE_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render_shell/browse.h"
#endif

namespace vorel::render_shell {

#if VOREL_BROWSE_TEST_HOOKS
namespace {

void use_proxy(WebKitWebsiteDataManager* data, const char* proxy) {
  // The null ignore list exempts no host from the proxy.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void trust_certificate(WebKitWebContext* context, const char* file) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
  if (!certificate) {
    std::fprintf(stderr, "browse test certificate %s: %s\n", file, error ? error->message : "unreadable");
    g_clear_error(&error);
    return;
  }
  for (const auto& domain : browse_domains())
    for (const std::string& host : {domain, "www." + domain, "images." + domain})
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
}

}  // namespace

void apply_browse_test_hooks(WebKitWebContext* context, WebKitWebsiteDataManager* data) {
  // A variable set to the empty string counts as unset.
  if (const char* proxy = std::getenv("VOREL_TEST_BROWSE_PROXY"); proxy && *proxy) use_proxy(data, proxy);
  if (const char* file = std::getenv("VOREL_TEST_BROWSE_CERT"); file && *file) trust_certificate(context, file);
}
#else
void apply_browse_test_hooks(WebKitWebContext*, WebKitWebsiteDataManager*) {}
#endif

bool first_paint_withheld() {
#if VOREL_BROWSE_TEST_HOOKS
  const char* withheld = std::getenv("VOREL_TEST_BROWSE_WITHHOLD_PAINT");
  return withheld && std::string(withheld) == "1";
#else
  return false;
#endif
}

}  // namespace vorel::render_shell
