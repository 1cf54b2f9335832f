// digest <file>...: the SHA-256 of each file as the manifest writes it, in the form of
// sha256sum ("<64 hex digits>  <file>").
#include <iostream>

#include "commands.h"

namespace vorel::release {

int digest(Args args) {
  if (args.empty()) return 2;
  int status = 0;
  for (const auto& file : args) {
    auto hex = file_sha256(file);
    if (hex)
      std::cout << *hex << "  " << file << '\n';
    else
      status = fail(hex.error());
  }
  return status;
}

}  // namespace vorel::release
