// Whether the main window's first page is ever seen. Some graphics drivers leave a WebKit
// window blank with its default renderer settings; the shell then starts again with the safe
// ones (shell/loop/safe_graphics.h). The page counts as painted when the browser has drawn
// itself after the first page finished loading. It counts as stuck when that has not
// happened kFirstPaintSeconds after the load finished with the browser on the screen, or when
// the page's web process ended kStartCrashes times before the first paint.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace vorel::shell {

inline constexpr int kFirstPaintSeconds = 10;
inline constexpr int kStartCrashes = 2;

// `stuck` runs once at most, on the main thread, with the reason in words (for standard error).
// With `withhold_paint` (a test hook) no paint is ever counted.
void watch_first_paint(WebKitWebView* view, std::function<void(const std::string&)> stuck, bool withhold_paint = false);

}  // namespace vorel::shell
