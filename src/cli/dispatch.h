// The entry: picks the mode from the first argument and runs it.
#pragma once

#include <span>
#include <string_view>

namespace vorel::cli {

// `args` excludes the program path. Returns the process's exit status: 0 success,
// 1 failure, 2 unknown command or usage error (modes may return their own).
int dispatch(std::span<const std::string_view> args);

}  // namespace vorel::cli
