// ota/mod: what every layer of the update code shares, and nothing that needs another
// update folder, so that each of them may use it:
//   log.h              the update log and the data folder it is kept in, recorded at start-up
//   page_text.h        the text the page shows for an update failure
//   update_messages.h  the page's update decisions (UiIn) and the driver's states (UiOut)
// The order of the update folders is drawn in src/ota/CMakeLists.txt.
//
// The update log: ota.log in the data folder, one line per event ("<unix seconds> <text>"),
// each also echoed on standard error as "ota: <text>". Kept to about 400,000 bytes by
// dropping its older half. Logging never fails and never throws: a file error only loses
// the line in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::ota::mod {

// The data folder, recorded once at start-up so that the log, the trial boot's watcher,
// the crash handling and the exit path can reach ota.log and ota-state.json from any thread.
void record_data_folder(const std::filesystem::path& data_dir);
std::optional<std::filesystem::path> recorded_data_folder();

// Appends the message to standard error and, once the data folder is recorded, to ota.log.
void log_update(std::string_view message);

// The log's size limit: a bigger file is cut before the next line is appended.
inline constexpr std::uint64_t kLogLimitBytes = 400'000;

// The second half of a log's content: from the middle byte, moved forward to the start of
// the next UTF-8 character, so that the kept text never starts inside one.
std::string_view second_half(std::string_view content);

}  // namespace vorel::ota::mod
