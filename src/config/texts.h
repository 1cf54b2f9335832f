// The shell's user-facing texts, in English and Vietnamese.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vorel::config {

enum class TextId : unsigned char {
  AboutApp,
  ConnectAiApp,
  SettingsItem,
  HideApp,
  HideOthers,
  ShowAll,
  QuitApp,
  FileMenu,
  JoinLiveSession,
  EditMenu,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  WindowMenu,
  Minimize,
  CloseWindow,
  HelpMenu,
  CheckComputer,
  AboutText,
  DataFolderError,
  WindowError,
  EditorViewError,
  AiAppNotFound,
  AiAppConnected,
  AiAppConnectFailed,
  EngineMissing,
  EngineStoppedStarting,
  EngineStartTimeout,
  CannotCreate,
  PageNotResponding,
  ReloadPage,
  PageCrashedTooOften,
};
inline constexpr int kTextCount = 35;

using TextArg = std::pair<std::string_view, std::string_view>;  // placeholder name, value

// The text in the shell language with {app} and then each pair's {name}, in order,
// replaced. Each pair works on the result of the one before; unnamed placeholders stay.
std::string shell_text(TextId id, std::initializer_list<TextArg> args = {});

// Shows the text to the user (caption "Vorel", error or information icon) and returns when
// it was dismissed. It always reaches standard error too.
void show_message(std::string_view text, bool error);

}  // namespace vorel::config
