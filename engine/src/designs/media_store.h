// The media store of a data folder, `media/`: a copy of every image that a design places, so
// that a design draws the same on another data folder, offline, or after the assets folder
// moved. A copy is named by its content, `<sha-256 of the bytes, 64 lower-case hex>.<png|jpg|
// gif|webp|svg>`, and designs refer to it as "media:<name>" (design_elements.h). Two designs
// that place the same picture share one file.
//
// A copy is written whole or not at all: a temporary file beside it ("<name>.tmp<pid>-<n>"),
// flushed to disk, renamed to its name, and the folder flushed. A kill at any moment leaves
// no file under a content name that is not whole; the temporaries it leaves are removed by
// the next sweep (the engine sweeps once as it starts, see trash.h).
//
// A file is handed out only when its bytes hash to its name. One that does not (changed on
// disk) is removed and reads as missing, so that the next put of the true bytes writes it
// anew. The check is remembered per file, size and modification time, so that drawing does
// not hash the same 32 MiB again and again.
//
// Files that no design refers to any more are removed by sweep, but never one that was put
// (or put again) within the grace period: an upload that the page has not placed yet.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vorel::engine_program {

// The largest image the store takes, as large as the largest asset a design draws
// (render/design_images.h kMaxAssetBytes).
inline constexpr std::size_t kMaxMediaBytes = 32u << 20;

inline constexpr std::chrono::milliseconds kMediaGrace = std::chrono::hours(1);

// "png", "jpg", "gif", "webp" or "svg" for a media type that image_type_of gives; "" else.
std::string_view media_extension(std::string_view type);

// Every media name that a design's file text names as "media:<name>". Over-counting is
// harmless (a copy is kept), missing one is not: a text that writes characters as \u escapes
// is read as JSON and every string in it looked at.
void collect_media_names(std::string_view design_text, std::unordered_set<std::string>& names);

struct MediaError {
  enum class Kind {
    NotImage,  // not a PNG, JPEG, GIF, WebP or SVG by its bytes
    TooLarge,  // more than kMaxMediaBytes
    Failed,    // the disk said no
  };
  Kind kind;
  std::string message;
};

struct StoredMedia {
  std::string name;       // "<hash>.<ext>"
  std::string_view type;  // as image_type_of gives it
};

class MediaStore {
 public:
  explicit MediaStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Stores the bytes under their name. A whole copy already there is kept, and dated now so
  // that a sweep gives it the grace of a new upload.
  std::expected<StoredMedia, MediaError> put(std::string_view bytes);

  // The bytes of `name` once they are known to hash to it; nothing for a name that is not a
  // media name, a missing file, or one whose bytes do not match (which is removed).
  std::optional<std::string> read(std::string_view name) const;

  // Removes the copies whose names are not in `referenced` and that are older than the grace
  // period, and the temporaries of writers that are gone; returns how many copies went.
  std::expected<std::size_t, std::string> sweep(const std::unordered_set<std::string>& referenced);

  // For tests: how long a copy is kept after its put although no design refers to it.
  void set_grace(std::chrono::milliseconds grace) { grace_ = grace; }

 private:
  std::filesystem::path folder_;
  std::chrono::milliseconds grace_ = kMediaGrace;
};

}  // namespace vorel::engine_program
