/*
 * Routes the process by its first argument. With no argument, a deep link or a flag not handled
 * here, the desktop shell runs; mcp-status and mcp-install receive the arguments that follow their
 * name. A bare word that matches nothing ends in usage text on stderr and status 2.
 */
#include "cli/dispatch.h"

#include <cstdio>
#include <string>

#include "cli/mcp_commands.h"
#include "cli/modes.h"
#include "config/version.h"

namespace vorel::cli {
namespace {

constexpr std::string_view kModes = "modes: mcp-stdio, mcp-install, mcp-status, --version\n";

void write(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool is_deep_link(std::string_view word) {
  return word.size() >= 8 && word.starts_with("vorel://");
}

int unknown_command(std::string_view word) {
  write(stderr, "unknown command `" + std::string(word) + "`\n");
  write(stderr, std::string(kInstallUsage) + "\n");
  write(stderr, kModes);
  return 2;
}

}  // namespace

int dispatch(std::span<const std::string_view> args) {
  if (args.empty()) return run_desktop();
  const std::string_view word = args[0];
  if (word == "-V" || word == "--version") {
    write(stdout, std::string(config::kShellVersion) + "\n");
    return 0;
  }
  // Proves only that a staged copy loads and reaches its entry; touches nothing.
  if (word == "--ota-health") return 0;
  if (word == "mcp-stdio") return run_mcp_stdio();
  if (word == "mcp-status") return run_mcp_status(args.subspan(1));
  if (word == "mcp-install") return run_mcp_install(args.subspan(1));
  // Must stay after the named flags: "--version" and "--ota-health" also begin with "-" and would
  // otherwise start the desktop shell.
  if (word.starts_with("-") || is_deep_link(word)) return run_desktop();
  return unknown_command(word);
}

}  // namespace vorel::cli
