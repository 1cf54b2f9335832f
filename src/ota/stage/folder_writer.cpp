/*
 * Puts archive entries on disk below root_, one folder level or one file at a time. Writing a file
 * first makes its parent folders, and known_ remembers those already made or checked so that later
 * entries skip them. A folder in known_ is not looked at again, so whatever removes one must also
 * erase it there. Failures come back as text that starts with prefix_.
 */
#include "ota/stage/folder_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorel::ota::stage {
namespace {

namespace fs = std::filesystem;

// Closes the file on the early error returns; the success path releases it and calls fclose itself
// to see the result.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string FolderWriter::error(const fs::path& relative, const std::string& cause) const {
  return prefix_ + platform::path_to_utf8(relative) + ": " + cause;
}

std::expected<void, std::string> FolderWriter::check_length(const fs::path& relative) const {
  // The extra 1 is the separator between root_ and the relative path.
  if (relative.native().size() + root_.native().size() + 1 <= platform::max_path_length()) return {};
  return std::unexpected(prefix_ + "a path of " + std::to_string(relative.native().size()) +
                         " bytes is longer than this system allows");
}

std::expected<void, std::string> FolderWriter::make_folder(const fs::path& relative) {
  std::vector<fs::path> missing;
  // Climbs from the path towards the root and stops at the first known folder: for a/b/c with a
  // known it collects a/b/c, then a/b. The path must be relative, since the parent of "/" is "/"
  // again and the climb would not end.
  for (fs::path step = relative; !step.empty() && !known_.contains(step.native()); step = step.parent_path())
    missing.push_back(step);
  for (auto step = missing.rbegin(); step != missing.rend(); ++step)
    if (auto made = make_one_folder(*step); !made) return made;
  return {};
}

std::expected<void, std::string> FolderWriter::write_file(const fs::path& relative, archive* reader,
                                                          const std::function<std::string()>& reader_error,
                                                          bool executable) {
  if (auto parent = make_folder(relative.parent_path()); !parent) return parent;
  const fs::path target = root_ / relative;
  // The "x" makes fopen fail with EEXIST if anything has this name, even a link, instead of
  // opening it.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(target.c_str(), "wbx"));
  if (!file && errno == EEXIST) {
    // A later entry of the same name replaces the earlier one.
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) return std::unexpected(error(relative, platform::os_error_text(ec.value())));
    // What was removed may have been an empty folder made earlier; left in known_, it would make
    // make_folder skip a folder that is gone. A folder with content makes the remove fail, which
    // ends in the error above.
    known_.erase(relative.native());
    file.reset(std::fopen(target.c_str(), "wbx"));
  }
  if (!file) return std::unexpected(error(relative, platform::os_error_text(errno)));
  // The archive reader hands out large blocks; a second buffer would only copy them.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK ends the write, warnings included.
    if (status != ARCHIVE_OK) return std::unexpected(reader_error());
    if (size == 0) continue;  // an empty entry's one block has no address: fwrite must not see it
    if (std::fwrite(block, 1, size, file.get()) != size)
      return std::unexpected(error(relative, platform::os_error_text(errno)));
  }
  // Works on the open file, not its name, and sets the exact mode whatever the process umask is.
  if (executable && ::fchmod(::fileno(file.get()), 0755) != 0)
    return std::unexpected(error(relative, platform::os_error_text(errno)));
  // Closing reports late write errors (a full disk); they must not pass as success.
  if (std::fclose(file.release()) != 0)
    return std::unexpected(error(relative, platform::os_error_text(errno)));
  return {};
}

// Makes a single level, so root_ and the parent folders must exist already; make_folder sees to
// the parents by its order.
std::expected<void, std::string> FolderWriter::make_one_folder(const fs::path& relative) {
  const fs::path target = root_ / relative;
  std::error_code ec;
  // A name that leads to an existing folder gives false without an error, even through a link, so
  // that case needs the look below that does not follow links.
  if (!fs::create_directory(target, ec)) {
    if (ec) return std::unexpected(error(relative, platform::os_error_text(ec.value())));
    // Something stood there already: only a real folder will do.
    const auto status = fs::symlink_status(target, ec);
    if (ec) return std::unexpected(error(relative, platform::os_error_text(ec.value())));
    if (fs::is_symlink(status)) return std::unexpected(error(relative, "a link stands in the way"));
    if (!fs::is_directory(status))
      return std::unexpected(error(relative, "a file stands where a folder belongs"));
  }
  // Recorded only after success, so a failed folder is tried again by the next entry that needs
  // it.
  known_.insert(relative.native());
  return {};
}

}  // namespace vorel::ota::stage
