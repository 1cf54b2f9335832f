// Writes the entries of an archive under one root folder, never through a link: every
// folder on the way is made here or found to be a real folder, and a file is created
// exclusively after whatever stood at its name was removed (a link is removed, not
// followed). Shared by the web archive (tar) and the shell archive (zip) unpackers.
#pragma once

#include <archive.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>

namespace vorel::ota::stage {

class FolderWriter {
 public:
  // `prefix` starts every error text ("tar: ", "unzip: ").
  FolderWriter(std::filesystem::path root, std::string prefix)
      : root_(std::move(root)), prefix_(std::move(prefix)) {}

  // A path the system could not open is refused before anything of it is made: an archive
  // of a few hundred bytes can name a path of any length.
  std::expected<void, std::string> check_length(const std::filesystem::path& relative) const;

  // Makes the folder and its missing parents, outermost first, without recursion: an
  // archive chooses how many steps a path has.
  std::expected<void, std::string> make_folder(const std::filesystem::path& relative);

  // Writes the current entry's data from the reader. `reader_error` gives the text for a
  // failed read. An executable file gets mode 0755, any other 0644.
  std::expected<void, std::string> write_file(const std::filesystem::path& relative, archive* reader,
                                              const std::function<std::string()>& reader_error,
                                              bool executable = false);

 private:
  std::expected<void, std::string> make_one_folder(const std::filesystem::path& relative);
  std::string error(const std::filesystem::path& relative, const std::string& cause) const;

  std::filesystem::path root_;
  std::string prefix_;
  std::unordered_set<std::filesystem::path::string_type> known_;  // folders made or checked, relative
};

}  // namespace vorel::ota::stage
