// ota_sha256 <file>: the update code's SHA-256 over a file read in 1 MiB pieces, printed as
// sha256sum prints it, to compare with `sha256sum <file>`.
#include <cstdio>
#include <string_view>
#include <vector>

#include "ota/fetch/digest.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) return 1;
  vorel::ota::fetch::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file))
    hash.update(std::string_view(buffer.data(), got));
  std::fclose(file);
  std::printf("%s  %s\n", hash.finish_hex().c_str(), argv[1]);
  return 0;
}
