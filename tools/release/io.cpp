#include <iostream>

#include "commands.h"
#include "platform/env.h"
#include "platform/files.h"

namespace vorel::release {

int fail(std::string_view message) {
  std::cerr << "vorel-release: " << message << '\n';
  return 1;
}

std::expected<std::string, std::string> read_input(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(file.string() + ": " + bytes.error());
  return bytes;
}

std::expected<void, std::string> write_output(const std::filesystem::path& file,
                                              std::string_view bytes) {
  auto temp = file;
  temp += ".tmp-" + std::to_string(platform::process_id());
  auto written = platform::replace_file(file, temp, bytes);
  if (!written) return std::unexpected(file.string() + ": " + written.error());
  return {};
}

}  // namespace vorel::release
