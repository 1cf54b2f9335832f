// The desktop module's entry, loaded by the `vorel` executable for the desktop mode.
#include <cstdio>

#include "config/data_dir.h"
#include "config/language.h"

extern "C" __attribute__((visibility("default"))) int vorel_desktop_main() {
  vorel::config::load_language(vorel::config::data_dir());
  // The window and its event loop are not part of this build yet: say so and fail rather
  // than pretend that a desktop shell ran.
  std::fputs("vorel: the desktop window is not part of this build yet\n", stderr);
  return 1;
}
