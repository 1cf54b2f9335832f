/*
 * Builds the JSON, wraps it in its script and posts it as a RunScript event, passing back what the
 * sender's post returns.
 */
#include "shell/page/shell_to_page.h"

namespace vorel::shell {

bool post_folder_answer(const EventSender& sender, uint32_t id, const std::optional<std::string>& path) {
  return sender.post(event::RunScript{folder_answer_script(folder_answer_json(id, path))});
}

bool post_update_state(const EventSender& sender, const UiOut& state) {
  return sender.post(event::RunScript{update_state_script(ui_out_json(state))});
}

}  // namespace vorel::shell
