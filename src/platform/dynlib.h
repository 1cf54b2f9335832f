// Loading a shared module at run time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::platform {

// Loads the module and returns the address of `symbol` in it. The module stays loaded for
// the life of the process. The error is the loader's own text.
std::expected<void*, std::string> load_symbol(const std::filesystem::path& module,
                                              const std::string& symbol);

// The platform's file name of a shared module: "lib<name>.so" here.
std::string shared_module_name(const std::string& name);

}  // namespace vorel::platform
