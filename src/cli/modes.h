// The modes the entry dispatches to, each returning its exit status.
#pragma once

#include <span>
#include <string_view>

namespace vorel::cli {

// Loads the desktop module and runs the desktop shell. The shell reads the process's
// arguments itself; the module gets them whole.
int run_desktop();

int run_mcp_stdio();
// In mcp_commands.cpp.
int run_mcp_status(std::span<const std::string_view> args);
int run_mcp_install(std::span<const std::string_view> args);

}  // namespace vorel::cli
