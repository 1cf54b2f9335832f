// The operating system's error codes as this system's error texts.
#pragma once

#include <string>

namespace vorel::platform {

// "<the system's message> (os error <code>)".
std::string os_error_text(int code);

// The calling thread's last OS error code (errno here).
int last_os_error();

// os_error_text(last_os_error()).
std::string last_os_error_text();

}  // namespace vorel::platform
