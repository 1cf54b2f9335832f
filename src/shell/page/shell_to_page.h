// Messages from the shell to the page, posted as RunScript to the event loop, which
// evaluates them in the main page in the order posted. Neither call waits for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/loop/event_queue.h"
#include "shell/page/page_messages.h"

namespace vorel::shell {

// {"t":"folder","id":..,"path":..}. False when the event loop has ended.
bool post_folder_answer(const EventSender& sender, uint32_t id, const std::optional<std::string>& path);

// An update state, also kept by the page in window.__vorelShellLast.
bool post_update_state(const EventSender& sender, const UiOut& state);

// {"t":"crash-report",...} (crash_report_json).
bool post_crash_report(const EventSender& sender, std::string_view program, std::string_view file, std::size_t count);

}  // namespace vorel::shell
