/*
 * Reads a zip held in memory through libarchive and writes its entries below one folder in a
 * single forward pass. Each entry's type and name are checked before stage::FolderWriter creates
 * anything for it, and the first refusal or error ends the pass. The reader is shared by both
 * steps and stands at the current entry, so that entry's data must be taken before the next header
 * is read.
 */
#include "ota/swap/unzip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "ota/stage/entry.h"
#include "ota/stage/folder_writer.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorel::ota::swap {
namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return std::string("unzip: ") + (text ? text : "the archive cannot be read");
}

bool is_absolute_name(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  // Matches "C:x" as well as "C:/x", and so also a plain name such as "a:b".
  return name.size() >= 2 && name[1] == ':';  // a drive letter
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry,
                                              stage::FolderWriter& writer) {
  const char* raw = archive_entry_pathname(entry);
  // Names come from outside: a message quotes them as valid text.
  const std::string name = platform::utf8_lossy(raw ? raw : "");
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR)
    return std::unexpected("unzip: " + name + ": a link or a special file");
  if (is_absolute_name(name)) return std::unexpected("unzip: " + name + ": an absolute path");
  const stage::EntryPath path = stage::entry_path(name);
  if (path.climbs) return std::unexpected("unzip: " + name + ": reaches outside its folder");
  if (auto fits = writer.check_length(path.relative); !fits) return fits;
  if (type == AE_IFDIR) return writer.make_folder(path.relative);
  // A file whose name leaves no relative path is skipped without an error.
  if (path.relative.empty()) return {};
  // One execute bit of the three is enough: 0755 & 0111 is nonzero, 0644 & 0111 is 0.
  const bool executable = (archive_entry_perm(entry) & 0111) != 0;
  return writer.write_file(path.relative, reader, [reader] { return reader_error(reader); }, executable);
}

}  // namespace

std::expected<void, std::string> unpack_app_archive(std::string_view zip, const fs::path& folder) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return std::unexpected("not a zip: the reader cannot be allocated");
  archive_read_support_format_zip_seekable(reader.get());
  // libarchive reads the caller's bytes in place, so they must outlive the loop. Bytes refused
  // here leave no folder created.
  if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    const char* text = archive_error_string(reader.get());
    return std::unexpected(std::string("not a zip: ") + (text ? text : "unreadable"));
  }
  stage::FolderWriter writer(folder, "unzip: ");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("unzip: " + platform::os_error_text(ec.value()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // After a warning the entry is still usable; any other status ends the unpacking.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(reader_error(reader.get()));
    if (auto unpacked = unpack_entry(reader.get(), entry, writer); !unpacked) return unpacked;
  }
}

}  // namespace vorel::ota::swap
