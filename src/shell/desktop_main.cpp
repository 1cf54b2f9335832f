// The desktop module's entry, loaded by the `vorel` executable for the desktop mode.
#include "ota/mod/log.h"
#include "ota/swap/trial.h"
#include "shell/loop/loop.h"

extern "C" __attribute__((visibility("default"))) int vorel_desktop_main() {
  const int status = vorel::shell::run_desktop();
  // A new version on its trial boot that cannot even start gives the previous one back.
  if (status != 0 && vorel::ota::swap::trial_in_progress())
    if (auto data = vorel::ota::mod::recorded_data_folder())
      vorel::ota::swap::roll_back_and_exit(*data, "the app could not start");
  return status;
}
