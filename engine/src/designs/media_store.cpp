#include "designs/media_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include "designs/design_elements.h"
#include "json/read.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "settings/assets.h"

namespace vorel::engine_program {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaPrefix = "media:";

// Puts and sweeps of every store of this process, one at a time: a sweep never sees a
// temporary file that is being written here, and never removes a copy between a put's look
// at it and its answer.
std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The files whose bytes were found to hash to their names, with the size and modification
// time they had then. Drawing reads the same copies again and again; a file changed since
// has another time or size and is hashed again. Bounded: forgotten whole when full.
class VerifiedFiles {
 public:
  struct Stamp {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const Stamp&) const = default;
  };

  bool holds(const std::string& file, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(file);
    return found != files_.end() && found->second == stamp;
  }
  void remember(const std::string& file, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    if (files_.size() >= kMaxFiles) files_.clear();
    files_[file] = stamp;
  }
  void forget(const std::string& file) {
    std::lock_guard lock(mutex_);
    files_.erase(file);
  }

 private:
  static constexpr std::size_t kMaxFiles = 4096;
  std::mutex mutex_;
  std::map<std::string, Stamp> files_;
};

VerifiedFiles& verified() {
  static VerifiedFiles files;
  return files;
}

std::optional<VerifiedFiles::Stamp> stamp_of(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  VerifiedFiles::Stamp stamp;
  stamp.size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  stamp.modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return stamp;
}

// The name that `bytes` are stored under, when they are an image.
std::optional<std::string> name_of(std::string_view bytes) {
  auto type = image_type_of(bytes);
  if (!type) return std::nullopt;
  return platform::sha256_hex(bytes) + "." + std::string(media_extension(*type));
}

// A rename is on disk only once the folder that holds it is.
std::expected<void, std::string> flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::last_os_error_text());
  const bool flushed = ::fsync(fd) == 0;
  std::string cause = flushed ? "" : platform::last_os_error_text();
  ::close(fd);
  if (!flushed) return std::unexpected(cause);
  return {};
}

// The writer's process id of a temporary file "<media name>.tmp<pid>-<n>"; nothing for any
// other name.
std::optional<unsigned long> temp_writer(std::string_view file_name) {
  const auto tmp = file_name.find(".tmp");
  if (tmp == std::string_view::npos || !is_media_name(file_name.substr(0, tmp))) return std::nullopt;
  std::string_view rest = file_name.substr(tmp + 4);
  unsigned long pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') return std::nullopt;
  return pid;
}

void collect_from_json(const nlohmann::ordered_json& value, std::unordered_set<std::string>& names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with(kMediaPrefix) && is_media_name(std::string_view(text).substr(kMediaPrefix.size())))
      names.insert(text.substr(kMediaPrefix.size()));
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_from_json(item, names);
  }
}

}  // namespace

std::string_view media_extension(std::string_view type) {
  if (type == "image/png") return "png";
  if (type == "image/jpeg") return "jpg";
  if (type == "image/gif") return "gif";
  if (type == "image/webp") return "webp";
  if (type == "image/svg+xml") return "svg";
  return "";
}

void collect_media_names(std::string_view text, std::unordered_set<std::string>& names) {
  // The engine writes designs without escapes but for control characters; a file written
  // otherwise could spell "media:" with them, and is read whole.
  if (text.find("\\u") != std::string_view::npos) {
    if (auto parsed = json::read_ordered_json(text)) {
      collect_from_json(*parsed, names);
      return;
    }
  }
  for (auto at = text.find(kMediaPrefix); at != std::string_view::npos; at = text.find(kMediaPrefix, at + 1)) {
    std::string_view rest = text.substr(at + kMediaPrefix.size());
    const auto end = rest.find('"');
    if (end != std::string_view::npos && is_media_name(rest.substr(0, end))) names.insert(std::string(rest.substr(0, end)));
  }
}

std::expected<StoredMedia, MediaError> MediaStore::put(std::string_view bytes) {
  if (bytes.size() > kMaxMediaBytes)
    return std::unexpected(MediaError{MediaError::Kind::TooLarge, "This image is larger than 32 MiB, the most a design can use."});
  auto type = image_type_of(bytes);
  if (!type)
    return std::unexpected(MediaError{MediaError::Kind::NotImage,
                                      "This file is not a picture: Vorel places PNG, JPEG, GIF, WebP and SVG images."});
  const std::string name = platform::sha256_hex(bytes) + "." + std::string(media_extension(*type));
  const fs::path file = folder_ / name;
  auto failed = [&](const std::string& what, const std::string& cause) {
    return std::unexpected(MediaError{MediaError::Kind::Failed, what + platform::path_to_utf8(file) + ": " + cause});
  };

  std::lock_guard lock(write_mutex());
  const auto stamp = stamp_of(file);
  if (stamp && (verified().holds(file.native(), *stamp) || read(name))) {
    // Shared with another design, or placed again: the grace starts anew.
    std::error_code ec;
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
    if (auto dated = stamp_of(file); dated && !ec) verified().remember(file.native(), *dated);
    return StoredMedia{name, *type};
  }
  if (auto made = platform::create_dirs(folder_); !made) return failed("Cannot create the media folder for ", made.error());
  if (auto written = platform::replace_file(file, platform::unique_temp_sibling(file), bytes,
                                            platform::FileAccess::ReadableByAll);
      !written)
    return failed("Cannot store the image ", written.error());
  if (auto flushed = flush_folder(folder_); !flushed) return failed("Cannot store the image ", flushed.error());
  if (auto written_stamp = stamp_of(file)) verified().remember(file.native(), *written_stamp);
  return StoredMedia{name, *type};
}

std::optional<std::string> MediaStore::read(std::string_view name) const {
  if (!is_media_name(name)) return std::nullopt;
  const fs::path file = folder_ / std::string(name);
  auto before = stamp_of(file);
  if (!before || before->size > kMaxMediaBytes) return std::nullopt;
  auto bytes = platform::read_regular_file(file, kMaxMediaBytes);
  if (!bytes) return std::nullopt;
  auto after = stamp_of(file);
  // Replaced while it was read (a put mending it): what was read may be either file.
  if (!after || !(*after == *before)) return std::nullopt;
  if (verified().holds(file.native(), *after)) return std::move(*bytes);
  if (name_of(*bytes) == name) {
    verified().remember(file.native(), *after);
    return std::move(*bytes);
  }
  // Changed on disk: never handed out, and out of the way of the put that mends it.
  verified().forget(file.native());
  std::error_code ec;
  fs::remove(file, ec);
  return std::nullopt;
}

std::expected<std::size_t, std::string> MediaStore::sweep(const std::unordered_set<std::string>& referenced) {
  std::lock_guard lock(write_mutex());
  std::error_code ec;
  auto entries = fs::directory_iterator(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return 0;
  if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(folder_) + ": " + platform::os_error_text(ec.value()));
  const auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return std::unexpected("Cannot read " + platform::path_to_utf8(folder_) + ": " + platform::os_error_text(ec.value()));
    const fs::path& path = entries->path();
    const std::string file_name = path.filename().native();
    std::error_code entry_ec;
    auto status = entries->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    auto modified = fs::last_write_time(path, entry_ec);
    if (entry_ec) continue;
    const bool in_grace = now - modified < grace_;
    if (is_media_name(file_name)) {
      if (in_grace || referenced.contains(file_name)) continue;
      verified().forget(path.native());
      if (fs::remove(path, entry_ec)) ++removed;
      continue;
    }
    // A temporary file: this process writes none now (the lock), another writer is gone
    // when its process is, or after the grace at the latest.
    auto writer = temp_writer(file_name);
    if (!writer) continue;
    if (*writer == platform::process_id() || !platform::process_exists(*writer) || !in_grace)
      fs::remove(path, entry_ec);
  }
  return removed;
}

}  // namespace vorel::engine_program
