// The messages between the page and the shell, as text. Page to shell: one JSON object
// with the tag "t": a folder request (PickIn), an update decision (UiIn) or the request to
// show the downloads folder. Shell to
// page: compact JSON objects, delivered by scripts that dispatch the DOM event
// "vorel-shell" on window. Pure text work; the handler and the senders live elsewhere.
#pragma once

#include "ota/mod/update_messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorel::shell {

// {"t":"choose-folder","id":<u32>,"prompt":<text>?,"start":<text>?}
struct PickIn {
  uint32_t id = 0;
  std::string prompt;                 // empty when absent
  std::optional<std::string> start;
  bool operator==(const PickIn&) const = default;
};

// The update decisions and states are the update driver's own types.
using UiIn = ota::mod::UiIn;
namespace ui_out = ota::mod::ui_out;
using UiOut = ota::mod::UiOut;


// Strict: the text must be one JSON object; "t" a string with the exact (case-sensitive)
// tag; "id" an integer from 0 to 4294967295; "prompt" and "start", when present, strings;
// none of these members twice. Other members are ignored. Nothing when invalid.
std::optional<PickIn> parse_pick_in(std::string_view text);
std::optional<UiIn> parse_ui_in(std::string_view text);
// {"t":"show-downloads"}: open the folder downloads are saved in. Other members are ignored.
bool is_show_downloads(std::string_view text);
// {"t":"show-crashes"}: open the folder crash reports are kept in. Other members are ignored.
bool is_show_crashes(std::string_view text);


// Compact JSON, members in their fixed order: {"t":"folder","id":7,"path":"/x"} or
// "path":null.
std::string folder_answer_json(uint32_t id, const std::optional<std::string>& path);
std::string ui_out_json(const UiOut& state);
// {"t":"crash-report","program":"vorel-engine","file":"/abs/report.txt","count":2}: the
// newest of `count` reports the page has not heard of. Delivered like a folder answer.
std::string crash_report_json(std::string_view program, std::string_view file, std::size_t count);

// The scripts that hand a message to the page. Update states are also kept in
// window.__vorelShellLast for a page that loads later; folder answers are not.
std::string folder_answer_script(std::string_view message_json);
std::string update_state_script(std::string_view message_json);

}  // namespace vorel::shell
