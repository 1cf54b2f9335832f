// What the event loop does with each ShellEvent, and the quit path.
#pragma once

#include "shell/loop/shell_event.h"
#include "shell/loop/shell_state.h"

namespace vorel::shell {

void handle_shell_event(ShellState& state, ShellEvent event);

// Closing the window and the menu's "quit": the window goes, the current Engine is dropped
// (an owned engine is stopped, an adopted one keeps running) and the loop ends with 0.
void quit_application(ShellState& state);

// The menu command of an item id.
void menu_command(ShellState& state, std::string_view id);

// The dictionary that spelling is checked with: that of the shell language.
const char* spelling_language();

// Navigates the main page to `path` on the engine the port cell names.
void open_engine_page(ShellState& state, std::string_view path);

// The hidden-page and app-swap work; each lives in a file of its own.
void handle_render_job(ShellState& state, event::RenderJob job);
void handle_apply_staged_app(ShellState& state, event::ApplyStagedApp request);

}  // namespace vorel::shell
