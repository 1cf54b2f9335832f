/*
 * Builds the JSON for a message, wraps it in its script and posts that to the event loop; the
 * result is whatever the post returned.
 */
#include "shell/page/shell_to_page.h"

namespace vorel::shell {

bool post_folder_answer(const EventSender& sender, uint32_t id, const std::optional<std::string>& path) {
  return sender.post(event::RunScript{folder_answer_script(folder_answer_json(id, path))});
}

bool post_update_state(const EventSender& sender, const UiOut& state) {
  return sender.post(event::RunScript{update_state_script(ui_out_json(state))});
}

// Uses the folder answer's script, so a crash report does not overwrite the update state kept in
// window.__vorelShellLast.
bool post_crash_report(const EventSender& sender, std::string_view program, std::string_view file, std::size_t count) {
  return sender.post(event::RunScript{folder_answer_script(crash_report_json(program, file, count))});
}

}  // namespace vorel::shell
