// The desktop module's entry, loaded by the `vorel` executable for the desktop mode.
#include "shell/loop/loop.h"

extern "C" __attribute__((visibility("default"))) int vorel_desktop_main() {
  return vorel::shell::run_desktop();
}
