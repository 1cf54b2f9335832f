// Fetching one stock photo that the user placed, once, so that the design keeps a copy of its
// own (designs/media_store.h) and the photo site is not asked again each time it is opened.
//
// Only the sites' image hosts are ever contacted (kPhotoHosts), over https with their
// certificates verified against the system's roots and their names checked. Redirects are
// followed by hand, at most kMaxPhotoRedirects, each to https on one of those hosts; anything
// else is refused before it is contacted. The transfer is bounded: at most kMaxPhotoBytes are
// read (the transfer ends as soon as more arrive, or as soon as a larger length is
// announced), a head of at most 64 KiB, connecting takes at most 15 s and the whole fetch,
// head and body, at most 30 s (libcurl). No cookies are
// kept or sent, and the User-Agent names only this program. The bytes must be an image by
// image_type_of; how many pixels decoding it would take is for the caller to judge.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorel::engine_program {

// The hosts that the three sites' search tiles give image addresses on (photo_tiles.js reads
// them from the result pages), and the only hosts a photo is fetched from.
inline constexpr std::array<std::string_view, 3> kPhotoHosts = {"images.unsplash.com", "images.pexels.com",
                                                                "cdn.pixabay.com"};
inline constexpr int kMaxPhotoRedirects = 3;
inline constexpr std::size_t kMaxPhotoBytes = 32u << 20;

// Whether `address` is an https address on one of kPhotoHosts (port 443, no user name).
bool is_photo_address(std::string_view address);

struct PhotoFetchError {
  enum class Kind {
    Refused,   // not https, or not on the photo hosts (the address or a redirect)
    Offline,   // no connection: no network, no name resolution, the host unreachable
    TimedOut,  // connecting or the whole fetch took too long
    TooLarge,  // more than the most a photo may have
    NotImage,  // the answer is not a PNG, JPEG, GIF, WebP or SVG picture
    Failed,    // anything else: an error status, a certificate that does not verify, a broken answer
  };
  Kind kind;
  std::string message;  // for the user, with the cause
};

// "refused", "offline", "timeout", "too-large", "not-image", "failed".
std::string_view photo_error_code(PhotoFetchError::Kind kind);

struct PhotoFetchLimits {
  std::size_t max_bytes = kMaxPhotoBytes;
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  std::chrono::milliseconds total = std::chrono::seconds(30);
};

// The photo's bytes.
std::expected<std::string, PhotoFetchError> fetch_photo(std::string_view address, const PhotoFetchLimits& limits = {});

}  // namespace vorel::engine_program
