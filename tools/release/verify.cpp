// verify <envelope-file> [<pinned-keys-file>]: the shell's own acceptance check of an
// envelope, against the given pinned keys or, without a file, the keys built into this tool.
#include <iostream>

#include "commands.h"
#include "ota/manifest/verify.h"

namespace vorel::release {

int verify(Args args) {
  if (args.empty() || args.size() > 2) return 2;
  std::string keys_text(ota::manifest::builtin_pinned_keys_text());
  if (args.size() == 2) {
    auto text = read_input(args[1]);
    if (!text) return fail(text.error());
    keys_text = std::move(*text);
  }
  auto keys = ota::manifest::parse_pinned_keys(keys_text);
  if (!keys) return fail("pinned keys: " + keys.error());
  auto envelope = read_input(args[0]);
  if (!envelope) return fail(envelope.error());
  auto manifest = ota::manifest::verify_manifest(*envelope, *keys);
  if (!manifest) return fail(args[0] + ": " + manifest.error());

  std::cout << "verified: release " << manifest->version << " for " << manifest->asset << '\n';
  if (manifest->app) std::cout << "  app " << manifest->app->version << '\n';
  if (manifest->engine) std::cout << "  engine " << manifest->engine->version << '\n';
  if (manifest->web) std::cout << "  web " << manifest->web->version << '\n';
  return 0;
}

}  // namespace vorel::release
