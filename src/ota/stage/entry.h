// How one tar entry of a web archive is judged: what kind it is, by its own type flag, and
// where under the component folder it may go.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorel::ota::stage {

enum class EntryKind { File, Folder, Refused };

// By the entry's own tar type flag: "0" or a zero byte is a file (or a folder when the tar
// reader saw a name ending in "/", as old tars wrote folders), "5" a folder; everything else
// (links "1" and "2", devices "3" and "4", FIFO "6", contiguous "7", sparse "S", unknown
// flags) is refused, and so is a file that carries a sparse map in pax records.
// `reader_says_folder` and `sparse` are what the tar reader made of the entry.
EntryKind entry_kind(char type_flag, bool reader_says_folder, bool sparse);

// An entry's path taken relative to the component folder: leading roots, a drive prefix,
// empty and "." steps are dropped; "/" and "\" both separate steps, so that a name means
// the same folder on every platform. `relative` is empty when nothing is left.
struct EntryPath {
  std::filesystem::path relative;
  bool climbs = false;  // a ".." step: the entry reaches outside its folder
};
EntryPath entry_path(std::string_view name);

}  // namespace vorel::ota::stage
