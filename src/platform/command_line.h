// The command line this process was started with, read again from the system.
#pragma once

#include <string>
#include <vector>

namespace vorel::platform {

// Every argument, the program path first; empty when the system does not tell.
std::vector<std::string> process_arguments();

}  // namespace vorel::platform
