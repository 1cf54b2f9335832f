/*
 * Judges an archive entry from its header values and name alone, without touching the disk.
 */
#include "ota/stage/entry.h"

namespace vorel::ota::stage {

EntryKind entry_kind(char type_flag, bool reader_says_folder, bool sparse) {
  if (type_flag == '5') return EntryKind::Folder;
  if (type_flag != '0' && type_flag != '\0') return EntryKind::Refused;
  // Only a plain file flag gets this far, so a link whose name ends in "/" has already been
  // refused.
  if (reader_says_folder) return EntryKind::Folder;
  return sparse ? EntryKind::Refused : EntryKind::File;
}

EntryPath entry_path(std::string_view name) {
  const bool drive_prefix = name.size() >= 2 && name[1] == ':' &&
                            ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if (drive_prefix) name.remove_prefix(2);

  EntryPath result;
  while (!name.empty()) {
    const std::size_t end = name.find_first_of("/\\");
    const std::string_view step = name.substr(0, end);
    name.remove_prefix(end == std::string_view::npos ? name.size() : end + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      // The step is flagged and dropped, not resolved: "C:\a\..\b" gives a/b with climbs set, so
      // the caller must look at climbs before using relative.
      result.climbs = true;
      continue;
    }
    result.relative /= std::filesystem::path(step);
  }
  return result;
}

}  // namespace vorel::ota::stage
