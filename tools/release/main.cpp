// vorel-release <command> [arguments]: the release publisher's tool.
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Looks the first argument up in a table and hands the rest to the matching function, whose return
// value becomes the exit status. A status of 2 stands for arguments that do not fit, and makes
// main print that command's own usage line.
struct Command {
  std::string_view name;
  std::string_view usage;
  // Gets only what follows the command name, so args[0] is the command's first own argument. The
  // strings stay owned by main.
  int (*run)(vorel::release::Args);
};

constexpr auto kCommands = std::to_array<Command>({
    {"keygen", "keygen <secret-key-file> [label]", vorel::release::keygen},
    {"sign", "sign <secret-key-file> <manifest.json> [<envelope-file>]", vorel::release::sign},
    {"verify", "verify <envelope-file> [<pinned-keys-file>]", vorel::release::verify},
    {"digest", "digest <file>...", vorel::release::digest},
    {"patch", "patch [--level N] <old-file> <new-file> <patch-file>", vorel::release::patch},
    {"check", "check engine <download> <sha256> [<version>] | web <archive> <sha256> [<version>] | patch <base-file> <patch-file> <patch-sha256> <sha256>", vorel::release::check},
    {"publish", "publish <secret-key-file> <manifest.json> <release-folder> [--base <url>]", vorel::release::publish},
    {"bundle", "bundle <app-folder> <output-folder>", vorel::release::bundle},
    // `check` (tools/release/check.cpp, declared in commands.h) is dispatched here.
    // Each further command is one line here and one file of its own beside this one.
});

// Returns the wrong-arguments status, so main can end with it directly.
int usage() {
  std::cerr << "usage: vorel-release <command> [arguments]\n";
  for (const auto& command : kCommands) std::cerr << "  vorel-release " << command.usage << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // The check above keeps argv + 2 within range: with argc 2 the vector is simply empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& command : kCommands)
    if (command.name == argv[1]) {
      int status = command.run(args);
      if (status == 2) std::cerr << "usage: vorel-release " << command.usage << '\n';
      return status;
    }
  std::cerr << "vorel-release: unknown command " << argv[1] << '\n';
  return usage();
}
