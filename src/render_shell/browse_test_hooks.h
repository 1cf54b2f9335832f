// Test builds only: lets tests serve the allowed sites from a local server. The hidden
// pages' context sends its requests through the proxy named by VOREL_TEST_BROWSE_PROXY and
// accepts the certificate in VOREL_TEST_BROWSE_CERT for the allowed domains and their
// "www." hosts. Builds without VOREL_BROWSE_TEST_HOOKS carry none of this.
#pragma once

#include <webkit2/webkit2.h>

namespace vorel::render_shell {

void apply_browse_test_hooks(WebKitWebContext* context, WebKitWebsiteDataManager* data);

// Test builds only: VOREL_TEST_BROWSE_WITHHOLD_PAINT=1 makes the main window's first paint
// never count (shell/page/first_paint.h), as on a driver that leaves the window blank.
// Always false elsewhere.
bool first_paint_withheld();

}  // namespace vorel::render_shell
