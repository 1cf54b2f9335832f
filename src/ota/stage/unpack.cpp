#include "ota/stage/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "ota/stage/entry.h"
#include "ota/stage/folder_writer.h"
#include "ota/stage/tar_headers.h"
#include "ota/stage/zstd_stream.h"

namespace vorel::ota::stage {
namespace {

namespace fs = std::filesystem;

// Where the type flag sits in a tar header block.
constexpr std::size_t kTypeFlagOffset = 156;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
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
  if (auto fits = writer.check_length(path.relative); !fits) return fits;
  if (kind == EntryKind::Folder) {
    if (path.climbs) return {};  // a folder outside is simply not made
    return writer.make_folder(path.relative);
  }
  if (path.climbs) return std::unexpected("the archive reaches outside its folder");
  if (path.relative.empty()) return {};
  return writer.write_file(path.relative, reader, [&] { return tar_error(reader, stream); });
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

  FolderWriter writer(folder, "tar: ");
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

}  // namespace vorel::ota::stage
