// Stock-photo search. The engine has no browser of its own: the desktop shell's render
// service opens the site's search page in a hidden browser page and runs photo_tiles.js in
// it (POST <VOREL_RENDER_SHELL>/browse). An engine started without that service (by an AI
// app's bridge) has no photo search.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell_client/shell_notice.h"

namespace vorel::engine_program {

enum class PhotoSite { Unsplash, Pexels, Pixabay };

struct PhotoQuery {
  std::string text;
  PhotoSite site = PhotoSite::Unsplash;
};

// The query is trimmed and must hold 1 to 200 bytes of UTF-8; the site is "unsplash" (also
// when none is given), "pexels" or "pixabay".
std::expected<PhotoQuery, std::string> parse_photo_query(std::string_view text,
                                                         std::optional<std::string_view> site);

// The site's search page for the query, e.g. https://unsplash.com/s/photos/red%20car.
std::string search_page_address(const PhotoQuery& query);

// The script the shell runs in the search page (photo_tiles.js, compiled in).
std::string_view photo_tiles_script();

// Why a search gave nothing, as far as the engine can tell: the page words its own text for
// each kind, the message (English, with the cause) is for the AI app and the logs.
struct PhotoSearchError {
  enum class Kind {
    Unavailable,       // no render service that browses
    Offline,           // the site's page did not load: no connection, no name resolution
    SiteChanged,       // the page loaded but its tiles could not be read
    TimedOut,          // the page or the shell took longer than the job's time
    ShellUnreachable,  // the desktop app did not answer
    Failed,            // anything else (a refused job, an unreadable answer)
  };
  Kind kind;
  std::string message;  // for Unavailable the caller words its own text
};

// The kind as the page's API names it: "needs-desktop", "offline", "site-changed",
// "timeout", "shell-unreachable", "failed".
std::string_view error_code(PhotoSearchError::Kind kind);

class PhotoSearch {
 public:
  // The render service the engine was given and what it offers (VOREL_RENDER_SHELL,
  // VOREL_SHELL_OPS): photos are searched only through one that browses.
  PhotoSearch(const std::optional<RenderShell>& shell, const std::vector<std::string>& shell_ops);

  // The shell gave us its render service, and that service browses.
  bool available() const { return shell_.has_value(); }

  // {"site": name, "photos": [{image, author, link, site}, ...]}: at most 30 photos, in the
  // page's order, each checked (https addresses without control characters, author cut to
  // 200 bytes), one per link. A job that gave no list is told apart by what the page showed
  // when its time was up: the browser's page for a failed load is Offline, a page of the site
  // without tiles (or whose script failed) SiteChanged, a blank page TimedOut.
  std::expected<Json, PhotoSearchError> search(const PhotoQuery& query) const;

 private:
  std::optional<RenderShell> shell_;
};

}  // namespace vorel::engine_program
