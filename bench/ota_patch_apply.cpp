// ota_patch_apply <old> <patch> <out> [--digest]: what fetch_layer does with a patch once it
// is downloaded (decode against the installed bytes referenced in place; with --digest also
// the output's SHA-256), then writes the output, so that it compares with
// `zstd -d --patch-from=<old> <patch> -o <out>`. Like the zstd tool, it maps the old file
// rather than copying it into fresh memory: fetch_layer takes the installed bytes as a view.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "ota/fetch/digest.h"
#include "ota/fetch/fetcher.h"
#include "ota/fetch/zstd_decode.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: ota_patch_apply <old> <patch> <out> [--digest]\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return 1;
  auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED) return 1;
  std::string_view old_file(static_cast<const char*>(mapped), size);
  auto patch = vorel::platform::read_file(argv[2]);
  if (!patch) return 1;
  auto output = vorel::ota::fetch::decode_zstd(*patch, old_file, vorel::ota::fetch::kMaxBodyBytes);
  if (!output) {
    std::fprintf(stderr, "%s\n", output.error().c_str());
    return 1;
  }
  if (argc == 5) std::printf("%s\n", vorel::ota::fetch::sha256_hex(*output).c_str());
  std::FILE* file = std::fopen(argv[3], "wb");
  if (!file || std::fwrite(output->data(), 1, output->size(), file) != output->size()) return 1;
  return std::fclose(file) == 0 ? 0 : 1;
}
