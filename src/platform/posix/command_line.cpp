#include "platform/command_line.h"

#include "platform/files.h"

namespace vorel::platform {

// The desktop module is entered without argc/argv, so it reads them back from the kernel:
// NUL-separated, the last one NUL-terminated.
std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  auto text = read_file("/proc/self/cmdline");
  if (!text) return args;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace vorel::platform
