// Starting the update machinery at desktop start-up: the update log's first line, the
// driver's channel, the "ota-push" thread and the "ota" driver thread.
#pragma once

#include <filesystem>
#include <memory>

#include "ota/driver/channel.h"
#include "ota/driver/shell_link.h"

namespace vorel::ota::driver {

struct UpdateSetup {
  std::filesystem::path data_dir;
  std::filesystem::path resources_dir;
  std::filesystem::path executable;
  std::shared_ptr<ShellLink> shell;
};

// Starts both threads; the sender is for the page's update decisions. Nothing when the
// built-in release keys do not read (then nothing is ever installed, and the log says why).
std::optional<DriverSender> start_updates(UpdateSetup setup);

}  // namespace vorel::ota::driver
