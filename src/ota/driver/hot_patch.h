// Putting a new engine and web interface into service while the shell runs: stage them,
// ask the page whether the editor is busy (a web update reloads it), stop the running
// engine, start one from the new components and keep them only when it answers /health;
// otherwise mark them bad, record them as failed and bring the previous engine back.
#pragma once

#include <string>
#include <variant>

#include "ota/driver/driver.h"

namespace vorel::ota::driver {

struct Done {};
struct Postponed {};
// Done, postponed (a busy editor; the components stay staged for the next check), or the
// message the caller logs and shows.
using HotPatchResult = std::variant<Done, Postponed, std::string>;

HotPatchResult apply_components(DriverContext& context, const manifest::Manifest& release,
                                const ComponentsPlan& plan);

}  // namespace vorel::ota::driver
