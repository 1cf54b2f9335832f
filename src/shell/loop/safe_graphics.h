// The renderer settings of the window's browser. By default WebKit picks its own (the DMABUF
// renderer, compositing where it can). The safe settings turn both off
// (WEBKIT_DISABLE_DMABUF_RENDERER=1, WEBKIT_DISABLE_COMPOSITING_MODE=1): slower, but they
// paint on drivers where the default leaves the window blank. They are used when asked for
// (`vorel --safe-graphics`), or when a start found the window stuck blank (first_paint.h): that
// start writes the data folder's "safe-graphics" file, whose presence makes every later start use
// them at once, and starts the shell again. Deleting the file goes back to the default.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vorel::shell {

inline constexpr const char* kSafeGraphicsFlag = "--safe-graphics";
inline constexpr const char* kSafeGraphicsFile = "safe-graphics";

struct GraphicsChoice {
  bool safe = false;
  std::string why;  // in words, for standard error
};

// What this start uses, from its arguments and the data folder.
GraphicsChoice choose_graphics(const std::filesystem::path& data_dir, std::span<const std::string> args);

// Sets the environment for the choice (before the toolkit starts; the browser's processes
// inherit it) and says on standard error which settings are used. A variable the person set
// themselves is left as it is.
void apply_graphics(const GraphicsChoice& choice);

// Remembers the safe settings in the data folder with the reason; the error in words.
std::expected<void, std::string> remember_safe_graphics(const std::filesystem::path& data_dir,
                                                        const std::string& reason);

}  // namespace vorel::shell
