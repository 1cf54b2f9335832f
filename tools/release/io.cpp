/*
 * Gives the release commands their common file access and error report. Failures come back as text
 * starting with the file's name, ready to be passed to fail, whose result doubles as the exit
 * status. Contents are handled whole, except for hashing, which streams them.
 */
#include <fstream>
#include <iostream>
#include <vector>

#include "commands.h"
#include "ota/fetch/digest.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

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
  // The process id keeps two runs writing the same file from sharing a temporary.
  temp += ".tmp-" + std::to_string(platform::process_id());
  auto written = platform::replace_file(file, temp, bytes);
  if (!written) return std::unexpected(file.string() + ": " + written.error());
  return {};
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  if (!input)
    return std::unexpected(platform::path_to_utf8(file) + ": " + platform::last_os_error_text());
  ota::fetch::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short and ends the loop, yet its bytes count: 1.5 MiB is hashed as
    // 1 MiB, then 0.5 MiB.
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(input.gcount())));
  }
  // Reaching the end also sets failbit, so only badbit marks a real read error.
  if (input.bad()) return std::unexpected(platform::path_to_utf8(file) + ": read error");
  return hash.finish_hex();
}

}  // namespace vorel::release
