#include "ota/driver/stage_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ota/driver/stage_entry.h"
#include "ota/driver/stage_headers.h"
#include "ota/driver/stage_zstd.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vorel::ota::driver {
namespace {

namespace fs = std::filesystem;

// Where the type flag sits in a tar header block.
constexpr std::size_t kTypeFlagOffset = 156;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What the tar reader reads from: the decoded stream, watched on its way.
struct Source {
  ZstdStream& stream;
  TarHeaderWatch watch;
};

// The tar reader pulls the decoded archive from the zstd stream piece by piece.
la_ssize_t read_piece(archive* reader, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  auto piece = source->stream.next();
  if (!piece) {
    archive_set_error(reader, -1, "%s", piece.error().c_str());  // no errno: our own text
    return -1;
  }
  source->watch.feed(*piece);
  *buffer = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

// The decoder's own text when it was the decoder that failed (the reader may have put its
// own words over it), else the reader's.
std::string tar_error(archive* reader, const ZstdStream& stream) {
  if (!stream.error().empty()) return "tar: " + stream.error();
  const char* text = archive_error_string(reader);
  return std::string("tar: ") + (text ? text : "the archive cannot be read");
}

std::string tar_error(const fs::path& relative, const std::string& cause) {
  return "tar: " + relative.generic_string() + ": " + cause;
}

// Writes folders and files under one root and never through a link: every folder on the
// way is made here or found to be a real folder (once each), and a file is created
// exclusively after whatever stood at its name was removed (a link there is removed
// itself, not followed).
class FolderWriter {
 public:
  explicit FolderWriter(fs::path root) : root_(std::move(root)) {}
  const fs::path& root() const { return root_; }

  // Makes the folder and its missing parents, outermost first, without recursion: an
  // archive chooses how many steps a path has.
  std::expected<void, std::string> make_folder(const fs::path& relative) {
    std::vector<fs::path> missing;
    for (fs::path step = relative; !step.empty() && !known_.contains(step.native()); step = step.parent_path())
      missing.push_back(step);
    for (auto step = missing.rbegin(); step != missing.rend(); ++step)
      if (auto made = make_one_folder(*step); !made) return made;
    return {};
  }

  std::expected<void, std::string> write_file(const fs::path& relative, archive* reader,
                                              const ZstdStream& stream) {
    if (auto parent = make_folder(relative.parent_path()); !parent) return parent;
    const fs::path target = root_ / relative;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(target.c_str(), "wbx"));
    if (!file && errno == EEXIST) {
      // A later entry of the same name replaces the earlier one.
      std::error_code ec;
      fs::remove(target, ec);
      if (ec) return std::unexpected(tar_error(relative, platform::os_error_text(ec.value())));
      known_.erase(relative.native());
      file.reset(std::fopen(target.c_str(), "wbx"));
    }
    if (!file) return std::unexpected(tar_error(relative, platform::os_error_text(errno)));
    // The tar reader hands out large blocks; a second buffer would only copy them.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) return std::unexpected(tar_error(reader, stream));
      if (std::fwrite(block, 1, size, file.get()) != size)
        return std::unexpected(tar_error(relative, platform::os_error_text(errno)));
    }
    // Closing reports late write errors (a full disk); they must not pass as success.
    if (std::fclose(file.release()) != 0)
      return std::unexpected(tar_error(relative, platform::os_error_text(errno)));
    return {};
  }

 private:
  std::expected<void, std::string> make_one_folder(const fs::path& relative) {
    const fs::path target = root_ / relative;
    std::error_code ec;
    if (!fs::create_directory(target, ec)) {
      if (ec) return std::unexpected(tar_error(relative, platform::os_error_text(ec.value())));
      // Something stood there already: only a real folder will do.
      const auto status = fs::symlink_status(target, ec);
      if (ec) return std::unexpected(tar_error(relative, platform::os_error_text(ec.value())));
      if (fs::is_symlink(status))
        return std::unexpected(tar_error(relative, "a link stands in the way"));
      if (!fs::is_directory(status))
        return std::unexpected(tar_error(relative, "a file stands where a folder belongs"));
    }
    known_.insert(relative.native());
    return {};
  }

  fs::path root_;
  std::unordered_set<fs::path::string_type> known_;  // folders made or checked, relative
};

// A path the system could not open is refused before anything of it is made: an archive
// of a few hundred bytes can name a path of any length.
std::expected<void, std::string> check_length(const fs::path& root, const EntryPath& path) {
  if (path.relative.native().size() + root.native().size() + 1 <= platform::max_path_length()) return {};
  return std::unexpected("tar: a path of " + std::to_string(path.relative.native().size()) +
                         " bytes is longer than this system allows");
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry,
                                              Source& source, FolderWriter& writer) {
  // The reader hides the type flag (it reads unknown flags as files, as tar readers are
  // told to), so it is taken from the entry's own header: the block just before its data.
  // Records that the reader consumed itself before this entry are judged by the watch.
  ZstdStream& stream = source.stream;
  const auto data_start = static_cast<std::uint64_t>(archive_filter_bytes(reader, 0));
  const char* header = stream.bytes_before(data_start);
  if (!header) return std::unexpected("tar: the entry's header is out of reach");
  const EntryKind kind = entry_kind(header[kTypeFlagOffset],
                                    archive_entry_filetype(entry) == AE_IFDIR,
                                    archive_entry_sparse_count(entry) > 0);
  if (kind == EntryKind::Refused || source.watch.refused_before(data_start))
    return std::unexpected("the archive holds a link or a special file");

  const char* name = archive_entry_pathname(entry);
  const EntryPath path = entry_path(name ? name : "");
  if (auto fits = check_length(writer.root(), path); !fits) return fits;
  if (kind == EntryKind::Folder) {
    if (path.climbs) return {};  // a folder outside is simply not made
    return writer.make_folder(path.relative);
  }
  if (path.climbs) return std::unexpected("the archive reaches outside its folder");
  if (path.relative.empty()) return {};
  return writer.write_file(path.relative, reader, stream);
}

}  // namespace

std::expected<void, std::string> unpack_web_archive(std::string_view archive,
                                                    const fs::path& folder,
                                                    std::uint64_t decoded_limit) {
  auto opened = ZstdStream::open(archive, decoded_limit);
  if (!opened) return std::unexpected("not zstd: " + opened.error());
  ZstdStream& stream = **opened;
  Source source{stream, {}};
  std::unique_ptr<::archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return std::unexpected("tar: the reader cannot be allocated");
  archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &source, nullptr, read_piece, nullptr) != ARCHIVE_OK)
    return std::unexpected(tar_error(reader.get(), stream));

  FolderWriter writer(folder);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // A warning (a name the current locale cannot show, a malformed pax record) still
    // gives an entry, and it is judged like any other.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return std::unexpected(tar_error(reader.get(), stream));
    if (auto unpacked = unpack_entry(reader.get(), entry, source, writer); !unpacked)
      return unpacked;
  }
}

}  // namespace vorel::ota::driver
