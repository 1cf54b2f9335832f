#include "shell/loop/safe_graphics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/utf8.h"

namespace vorel::shell {
namespace {

constexpr const char* kVariables[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};

}  // namespace

GraphicsChoice choose_graphics(const std::filesystem::path& data_dir, std::span<const std::string> args) {
  if (std::find(args.begin(), args.end(), kSafeGraphicsFlag) != args.end())
    return {true, std::string("asked for with ") + kSafeGraphicsFlag};
  const auto file = data_dir / kSafeGraphicsFile;
  std::error_code ec;
  if (std::filesystem::exists(file, ec))
    return {true, "remembered in " + platform::path_to_utf8(file) + " (delete it to go back to the default)"};
  return {false, "the default"};
}

void apply_graphics(const GraphicsChoice& choice) {
  if (choice.safe)
    for (const char* name : kVariables) setenv(name, "1", 0);
  auto state = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::string(value) != "0" ? "off" : "on";
  };
  std::fprintf(stderr, "vorel: renderer settings: DMABUF renderer %s, compositing %s (%s)\n", state(kVariables[0]),
               state(kVariables[1]), choice.why.c_str());
}

std::expected<void, std::string> remember_safe_graphics(const std::filesystem::path& data_dir,
                                                        const std::string& reason) {
  const auto file = data_dir / kSafeGraphicsFile;
  return platform::replace_file(file, platform::unique_temp_sibling(file),
                                "The window's browser uses the safe renderer settings because " + reason + ".\n");
}

}  // namespace vorel::shell
