/*
 * Loads a module and looks up one symbol in it; the handle is never closed, because the returned
 * address is valid only while the module stays loaded.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace vorel::platform {

std::expected<void*, std::string> load_symbol(const std::filesystem::path& module,
                                              const std::string& symbol) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string(dlerror()));
  void* address = dlsym(handle, symbol.c_str());
  if (!address) return std::unexpected(module.string() + ": no entry " + symbol);
  return address;
}

std::string shared_module_name(const std::string& name) { return "lib" + name + ".so"; }

}  // namespace vorel::platform
