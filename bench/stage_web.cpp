// stage_web_bench <archive.tar.zst> <data-folder>: stages the web archive into the data
// folder's component store with the shell's own stage_web, as the update driver does with
// a verified download (held in memory). bench/stage.sh times it against zstd | tar.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ota/stage/stage.h"

namespace {

// The whole file in one read, as a download arrives in the shell: one buffer of the right
// size (appending piece by piece would cost more than the staging being measured).
std::optional<std::string> read_whole(const char* file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) return std::nullopt;
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: stage_web_bench <archive.tar.zst> <data-folder>\n";
    return 2;
  }
  auto archive = read_whole(argv[1]);
  if (!archive) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  vorel::ota::manifest::WebLayer layer;
  layer.version = "1.0.0";
  layer.min_engine = "0.1.0";
  auto staged = vorel::ota::stage::stage_web(argv[2], layer, *archive);
  if (!staged) {
    std::cerr << "stage_web: " << staged.error() << '\n';
    return 1;
  }
  return 0;
}
