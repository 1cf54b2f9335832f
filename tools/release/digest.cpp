// digest <file>...: the SHA-256 of each file as the manifest writes it, in the form of
// sha256sum ("<64 hex digits>  <file>").
#include <fstream>
#include <iostream>
#include <vector>

#include "commands.h"
#include "ota/driver/digest.h"
#include "platform/os_error.h"

namespace vorel::release {

namespace {

// Read in pieces: a release file may be larger than is comfortable to hold whole.
std::expected<std::string, std::string> file_digest(const std::string& file) {
  std::ifstream input(file, std::ios::binary);
  if (!input) return std::unexpected(file + ": " + platform::last_os_error_text());
  ota::driver::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(input.gcount())));
  }
  if (input.bad()) return std::unexpected(file + ": read error");
  return hash.finish_hex();
}

}  // namespace

int digest(Args args) {
  if (args.empty()) return 2;
  int status = 0;
  for (const auto& file : args) {
    auto hex = file_digest(file);
    if (hex)
      std::cout << *hex << "  " << file << '\n';
    else
      status = fail(hex.error());
  }
  return status;
}

}  // namespace vorel::release
