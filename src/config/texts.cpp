/*
 * Turns a text id and a few values into a finished sentence in the shell's language. The id
 * indexes a constant table of English and Vietnamese pairs, the stored language picks one side,
 * and the placeholders are then filled in one after another on a private copy. The table itself is
 * never changed; the only shared state read here is the process-wide language, so a language
 * loaded later affects only texts built after it. Showing a message is a separate step that takes
 * text already built.
 */
#include "config/texts.h"

#include <array>

#include "config/language.h"
#include "config/version.h"
#include "platform/message_box.h"

namespace vorel::config {
namespace {

// Both views point at string literals, so they stay valid for the whole run. A row left out of the
// table would still compile: later rows would move up one id and the last would be empty.
struct Texts {
  std::string_view english;
  std::string_view vietnamese;
};

// In TextId order. UTF-8; "\u2026" is written as the single character it stands for.
constexpr std::array<Texts, kTextCount> kCatalogue{{
    {"About {app}",
     "Giới thiệu {app}"},  // AboutApp
    {"Connect an AI app",
     "Kết nối ứng dụng AI"},  // ConnectAiApp
    {"Settings…",
     "Cài đặt…"},  // SettingsItem
    {"Hide {app}",
     "Ẩn {app}"},  // HideApp
    {"Hide Others",
     "Ẩn các ứng dụng khác"},  // HideOthers
    {"Show All",
     "Hiện tất cả"},  // ShowAll
    {"Quit {app}",
     "Thoát {app}"},  // QuitApp
    {"File",
     "Tệp"},  // FileMenu
    {"Join live session…",
     "Tham gia phiên trực tiếp…"},  // JoinLiveSession
    {"Edit",
     "Chỉnh sửa"},  // EditMenu
    {"Undo",
     "Hoàn tác"},  // Undo
    {"Redo",
     "Làm lại"},  // Redo
    {"Cut",
     "Cắt"},  // Cut
    {"Copy",
     "Sao chép"},  // Copy
    {"Paste",
     "Dán"},  // Paste
    {"Select All",
     "Chọn tất cả"},  // SelectAll
    {"Window",
     "Cửa sổ"},  // WindowMenu
    {"Minimize",
     "Thu nhỏ"},  // Minimize
    {"Close Window",
     "Đóng cửa sổ"},  // CloseWindow
    {"Help",
     "Trợ giúp"},  // HelpMenu
    {"Check this computer…",
     "Kiểm tra máy này…"},  // CheckComputer
    {"{app} {version}\n\nYour designs are kept in:\n{path}\n\nAI apps connect through {app} > {menu}.",
     "{app} {version}\n\nCác thiết kế của bạn được lưu tại:\n{path}\n\nỨng dụng AI kết nối qua {app} > {menu}."},  // AboutText
    {"{app} cannot create its data folder {path}: {error}",
     "{app} không tạo được thư mục dữ liệu {path}: {error}"},  // DataFolderError
    {"{app} cannot open its window: {error}",
     "{app} không mở được cửa sổ: {error}"},  // WindowError
    {"{app} cannot open its editor view: {error}",
     "{app} không mở được khung soạn thảo: {error}"},  // EditorViewError
    {"{name} was not found on this computer.",
     "Không tìm thấy {name} trên máy này."},  // AiAppNotFound
    {"{name} is connected to {app}.\n\nRestart {name} to see {app}'s tools. {app} runs in the background when {name} needs it.",
     "{name} đã được kết nối với {app}.\n\nHãy khởi động lại {name} để thấy các công cụ của {app}. {app} chạy nền khi {name} cần."},  // AiAppConnected
    {"Could not connect {name}.\n\n{error}",
     "Không kết nối được {name}.\n\n{error}"},  // AiAppConnectFailed
    {"The {app} engine is missing: {path} was not found.",
     "Thiếu bộ máy của {app}: không tìm thấy {path}."},  // EngineMissing
    {"The {app} engine stopped while starting ({status}).\n\n{tail}",
     "Bộ máy của {app} đã dừng khi đang khởi động ({status}).\n\n{tail}"},  // EngineStoppedStarting
    {"The {app} engine did not start within {seconds} s.\n\n{tail}",
     "Bộ máy của {app} không khởi động được trong {seconds} giây.\n\n{tail}"},  // EngineStartTimeout
    {"Cannot create {path}: {error}",
     "Không tạo được {path}: {error}"},  // CannotCreate
    {"The editor is not responding.",
     "Khung soạn thảo không phản hồi."},  // PageNotResponding
    {"Reload",
     "Tải lại"},  // ReloadPage
    {"The editor's page stopped three times within a minute, so {app} no longer reloads it. Your designs are "
     "saved: quit {app} and start it again.",
     "Trang soạn thảo đã dừng ba lần trong một phút nên {app} không tải lại nữa. Các thiết kế của bạn đã được lưu: "
     "hãy thoát {app} và mở lại."},  // PageCrashedTooOften
}};

// The placeholder must not be empty, or it would match at every position without end; the callers
// here pass at least the braces.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    // Continues behind the inserted value, so a value that contains its own placeholder cannot
    // loop. With "{name} {name}" and the value "ab", the first match is at 0, the search resumes
    // at 2 and finds the second at 3.
    at += value.size();
  }
}

}  // namespace

std::string shell_text(TextId id, std::initializer_list<TextArg> args) {
  // The enumerator's number is the row, unchecked: Undo is 10 and takes the eleventh pair.
  const Texts& texts = kCatalogue[static_cast<std::size_t>(id)];
  std::string text(shell_language() == Language::Vietnamese ? texts.vietnamese : texts.english);
  // Runs before the arguments, so an "{app}" inside a path or an error text stays as it is.
  replace_all(text, "{app}", kAppName);
  for (const auto& [name, value] : args) {
    // Built by appending: GCC 12 at -O3 takes `"{" + std::string(...)` for an overlapping copy.
    std::string placeholder = "{";
    // Names come without braces: "path" becomes "{path}".
    placeholder += name;
    placeholder += '}';
    replace_all(text, placeholder, value);
  }
  return text;
}

void show_message(std::string_view text, bool error) { platform::message_box(text, error); }

}  // namespace vorel::config
