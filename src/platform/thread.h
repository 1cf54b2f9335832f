// Small helpers for the threads this program starts.
#pragma once

#include <string_view>

namespace vorel::platform {

// Names the calling thread, as debuggers and process listings show it. The system keeps at
// most 15 bytes of the name; a failure is ignored (the name is only an aid).
void name_current_thread(std::string_view name);

}  // namespace vorel::platform
