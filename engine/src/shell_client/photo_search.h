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

struct PhotoSearchError {
  enum class Kind { Unavailable, Failed };
  Kind kind;
  std::string message;  // for Unavailable the caller words its own text
};

class PhotoSearch {
 public:
  // The render service the engine was given and what it offers (VOREL_RENDER_SHELL,
  // VOREL_SHELL_OPS): photos are searched only through one that browses.
  PhotoSearch(const std::optional<RenderShell>& shell, const std::vector<std::string>& shell_ops);

  // The shell gave us its render service, and that service browses.
  bool available() const { return shell_.has_value(); }

  // {"site": name, "photos": [{image, author, link, site}, ...]}: at most 30 photos, in the
  // page's order, each checked (https addresses without control characters, author cut to
  // 200 bytes), one per link. Failed: the shell could not be reached or answered an error,
  // the page showed no photos in time, or the answer could not be read.
  std::expected<Json, PhotoSearchError> search(const PhotoQuery& query) const;

 private:
  std::optional<RenderShell> shell_;
};

}  // namespace vorel::engine_program
